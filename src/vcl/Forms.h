// Forms and the application object of the window layer: the message loop, the main window
// and the default report of an exception that leaves an event handler.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

namespace Vcl {

struct FormPeer;
struct ApplicationPeer;

// What closing a form does, as its OnClose handler leaves it.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

class TForm : public TControl {
 public:
  TForm();
  ~TForm() override;

  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }
  void SetColor(TColor color);
  TColor Color() const { return color_; }
  // The form's font, which its controls use too.
  void SetFont(const TFont& font);
  const TFont& Font() const { return font_; }

  // Run when the form is asked to close, with the action the platform proposes; the form
  // then does what the handler leaves in it. An exception that leaves it is reported and
  // the form stays open.
  TCloseEvent OnClose;

  // Shows the form at its place and size.
  void Show();
  bool Visible() const;
  // Asks the form to close, as its close button does.
  void Close();

  // Takes ownership of a control created inside this form.
  void Adopt(TControl* control);
  // Gives up a control of this form without destroying it; nothing happens for another one.
  // A control calls it from its destructor.
  void Release(TControl* control);
  // The controls this form owns, in the order they were made; Controls throws
  // std::out_of_range for an index outside [0, ControlCount()).
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl& Controls(int index) const { return *controls_.at(static_cast<std::size_t>(index)); }
  // Lays the controls' Tab order out again from their TabOrder values.
  void UpdateTabOrder();

  // Called by the window backend when the form is asked to close: runs OnClose and returns
  // the action to take.
  TCloseAction DoClose();

  FormPeer& Peer() const;

 private:
  std::vector<std::unique_ptr<TControl>> controls_;
  std::string caption_;
  TColor color_ = TColor::clBtnFace;
  TFont font_;
};

// The application object. Constructing it makes it the process's Application; it must
// outlive every form.
class TApplication : public TObject {
 public:
  TApplication();
  ~TApplication() override;

  // Prepares the window system. Call once, before any form is created.
  void Initialize();

  // Creates a form of class T and stores it in `reference`. The first form created becomes
  // the main form. The application object owns every form it creates.
  template <typename T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    AdoptForm(std::move(form));
  }

  TForm* MainForm() const { return mainForm_; }

  // Shows the main form and runs the message loop until the main form closes.
  void Run();

  // Ends the message loop.
  void Terminate();

  // The title of the program's error boxes: the executable's file name without its folder,
  // cut before the first ".", its first character kept and the rest in lower case.
  const std::string& Title() const { return title_; }

  // Runs `handler` for `sender`. This is the one place where an exception that leaves an
  // event handler is caught; it goes to HandleException and the loop goes on.
  void Dispatch(TObject* sender, const std::function<void()>& handler);

  // Reports the exception being handled, through ShowException.
  void HandleException(TObject* sender);

  // Shows `message` in a modal error box with the application's title, one OK button and
  // the error icon; a "." is added when the text's last character has a higher code than ".".
  void ShowException(const std::string& message);

  ApplicationPeer& Peer() const { return *peer_; }

 private:
  void AdoptForm(std::unique_ptr<TForm> form);

  std::unique_ptr<ApplicationPeer> peer_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  std::string title_;
};

// The one application object of the process.
extern TApplication* Application;

// The text that an error box shows for `message`: a "." is added when the message is not
// empty and its last character has a higher code than ".".
std::string ErrorBoxText(const std::string& message);

// The application title for the executable at `executablePath`.
std::string ApplicationTitleFromPath(const std::string& executablePath);

}  // namespace Vcl
