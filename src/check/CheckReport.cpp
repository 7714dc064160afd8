// Names of the steps and their outcomes, and the exit status a report ends with.
#include "check/CheckReport.h"

namespace check {

const char* StepName(Step step) {
  switch (step) {
    case Step::Load:
      return "load";
    case Step::Resolve:
      return "resolve";
    case Step::Attach:
      return "attach";
    case Step::Info:
      return "info";
    case Step::Transaction:
      return "transaction";
    case Step::Detach:
      return "detach";
  }
  return "?";
}

const char* StepStatusName(StepStatus status) {
  switch (status) {
    case StepStatus::NotRun:
      return "not run";
    case StepStatus::Ok:
      return "ok";
    case StepStatus::Failed:
      return "failed";
    case StepStatus::Timeout:
      return "timeout";
    case StepStatus::Interrupted:
      return "interrupted";
  }
  return "?";
}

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

int ExitStatus(const Report& report) {
  if (report.Signal != 0) {
    return SignalStatusBase + report.Signal;
  }
  for (const StepResult& step : report.Steps) {
    if (step.Status == StepStatus::Timeout) {
      return TimeoutStatus;
    }
    if (step.Status == StepStatus::Ok) {
      continue;
    }
    switch (step.Name) {
      case Step::Load:
        return 2;
      case Step::Resolve:
        return 3;
      case Step::Attach:
      case Step::Detach:
        return 4;
      case Step::Info:
        return 5;
      case Step::Transaction:
        return 6;
    }
  }
  return 0;
}

}  // namespace check
