// A report whose steps ended at one step, for the tests of what follows from a report's steps.
#pragma once

#include "check/run/Report.h"

namespace check {

// A report whose steps up to `step` passed and `step` ended with `status`.
inline Report EndedAt(Step step, StepStatus status) {
  Report report;
  for (StepResult& result : report.Steps) {
    if (result.Name == step) {
      result.Status = status;
      break;
    }
    result.Status = StepStatus::Ok;
  }
  return report;
}

}  // namespace check
