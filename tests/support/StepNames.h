// The names of the checker's steps as reports write them, taken from the checker's own list,
// for tests that need a step list as input rather than as the thing they check.
#pragma once

#include <string>
#include <vector>

#include "check/run/Steps.h"

namespace checktest {

// "load", "resolve", "attach", "info", "transaction", "detach": check::AllSteps by StepName.
inline std::vector<std::string> StepNames() {
  std::vector<std::string> names;
  for (const check::Step step : check::AllSteps) {
    names.push_back(check::StepName(step));
  }
  return names;
}

}  // namespace checktest
