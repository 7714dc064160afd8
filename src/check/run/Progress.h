// What a run tells of its steps as they go: the one interface between the steps' bookkeeping
// and whoever shows them (the live lines, a job's record of a target).
#pragma once

#include "check/run/Report.h"

namespace check {

// Told of each step as it starts and as it ends, on the thread that runs the steps. Its calls
// must not raise: they come from inside the steps' bookkeeping.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void StepStarted(Step step) = 0;
  virtual void StepEnded(const StepResult& result) = 0;
};

}  // namespace check
