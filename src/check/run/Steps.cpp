// The names of the steps and of their outcomes, as reports and scripts see them.
#include "check/run/Steps.h"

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

}  // namespace check
