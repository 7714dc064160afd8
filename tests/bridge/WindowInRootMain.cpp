// The program's window, driven inside the Firebird 4.0 root for the tests against 4.0: its own
// form on the Qt backend, made as the program makes it, gets real clicks on "Attach Database
// From Api", "Start Transaction " and "Get Database Info", then is closed as a user closes it.
// Prints what each press showed and the text box's text as one JSON object, which the test on
// the host judges; exits with 0 once it has printed, whatever the window showed.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/Unit1.h"
#include "tests/app/WindowDriver.h"
#include "vcl/Forms.h"

namespace {

// What one press showed: its error boxes (dismissed with OK) and how many password prompts.
nlohmann::json DescribePress(const Vcl::TButton& button, const PressOutcome& outcome) {
  nlohmann::json boxes = nlohmann::json::array();
  for (const ErrorBoxSeen& box : outcome.errorBoxes) {
    boxes.push_back({{"title", box.title}, {"text", box.text}});
  }
  return {{"caption", button.Caption()}, {"boxes", boxes}, {"prompts", outcome.passwordPrompts}};
}

}  // namespace

int main() {
  // As the program's main does: the password setting first, then the application object.
  Unit1::TakePasswordSetting();
  Vcl::TApplication application;
  Vcl::Application->Initialize();
  nlohmann::json presses = nlohmann::json::array();
  std::string memo;
  {
    Unit1::TForm1 form;
    form.Show();
    for (Vcl::TButton* button : {form.bAttachDb, form.bStartTransaction, form.Button1}) {
      presses.push_back(DescribePress(*button, Press(*button)));
    }
    memo = form.Memo1->Text();
    // The close path frees the client library, as the program's does.
    CloseByUser(form);
  }
  const nlohmann::json seen = {{"presses", presses}, {"memo", memo}};
  std::printf("%s\n", seen.dump().c_str());
  return 0;
}
