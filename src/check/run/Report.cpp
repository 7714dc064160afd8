// The report's starting state and where a password came from, as reports name it.
#include "check/run/Report.h"

namespace check {

const char* PasswordFromName(PasswordFrom from) {
  switch (from) {
    case PasswordFrom::None:
      return "none";
    case PasswordFrom::Setting:
      return "DatabasePassword";
    case PasswordFrom::Prompt:
      return "prompt";
    case PasswordFrom::Environment:
      return "ISC_PASSWORD";
    case PasswordFrom::File:
      return "passwords file";
  }
  return "?";
}

Report::Report() {
  for (std::size_t i = 0; i < AllSteps.size(); ++i) {
    Steps[i].Name = AllSteps[i];
  }
}

bool Report::Ok() const {
  for (const StepResult& step : Steps) {
    if (step.Status != StepStatus::Ok) {
      return false;
    }
  }
  return true;
}

}  // namespace check
