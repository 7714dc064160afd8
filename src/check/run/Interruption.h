// The interrupt handling of a run: the hand-over from the thread that meets a signal, and what
// a signal makes of the report.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "check/run/Report.h"
#include "check/run/RunRecord.h"

namespace check {

// The state of a run that a signal ended: the report as it stood, and the step that was
// running then (none between steps or at the password prompt).
struct InterruptedRun {
  Report State;
  std::optional<Step> Running;
};

// Lets another thread end a run while it goes on: the program's SIGINT and SIGTERM.
class Interruption {
 public:
  // On any thread but the run's. While a run goes on: records `signal` in its report, marks the
  // step that is running (or the next one, between steps) and every later one as interrupted,
  // the first of them with a line naming `signalName`, aborts a call blocked in the library
  // with fb_cancel_operation where the library has it and an attachment is open, and returns
  // the report as it stands. The run then makes no further call but the rollback and detach
  // of what it had open, so that an embedded engine shuts down cleanly, and RunCheck returns
  // once the running call has returned. A run that already failed, or whose steps all passed,
  // is left as it is. Nothing when no run goes on.
  std::optional<InterruptedRun> Interrupt(int signal, const std::string& signalName);

  // RunCheck's own: the run that Interrupt reaches, and its end.
  using Hook = std::function<InterruptedRun(int signal, const std::string& signalName)>;
  void Connect(Hook hook);
  void Disconnect();

 private:
  std::mutex mutex_;  // held while the hook runs, so that the run cannot go meanwhile
  Hook hook_;
};

// Marks `report`, whose step under way is `step`, as ended by `signal`: records it, and marks
// every step not run yet as interrupted, the first with a line naming `signalName` (as running
// then, with its time so far, when it is the step under way). True when it did; false, leaving
// `report` unchanged, when the run had ended by itself already: a step failed or timed out,
// every step ran, or a signal came before. `interrupted.Running` gets the step that was running.
bool MarkInterrupted(Report& report, const StepUnderWay& step, int signal,
                     const std::string& signalName, InterruptedRun& interrupted);

}  // namespace check
