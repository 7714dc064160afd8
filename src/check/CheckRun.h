// Runs the check's steps in order, each timed and each call after the load bounded by the
// timeout, and gathers what they found into a Report.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/ConnectionValues.h"
#include "check/CheckReport.h"

namespace check {

struct Options {
  std::string Library = "gds32.dll";
  std::string User = Unit1::UserName;
  int TimeoutSeconds = 30;
  bool Json = false;
  std::string Database;  // the window's fixed path unless one is given
};

// Told of each step as it starts and as it ends, on the thread that runs the steps.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void StepStarted(Step step) = 0;
  virtual void StepEnded(const StepResult& result) = 0;
};

// Called on the watchdog's thread when a call is still running a while after its step's
// limit and nothing can free it: `report` has that step as timed out and the later ones as not
// run. The program passes EndOverrunningProgram (CheckOutput.h), which ends it there.
using OverrunHandler = std::function<void(const Report& report, Step step)>;

// How long a call may go on past its limit, after the library was asked to cancel it (or
// when it cannot be), before the overrun handler runs.
inline constexpr int OverrunGraceSeconds = 3;

// Gives the password just before the attach: nothing when there is none.
using PasswordSource = std::function<std::optional<std::string>()>;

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

// Runs load, resolve, attach, info, transaction and detach against `options.Library`, as
// `options.User` with the password from `password` (none: no password item is sent). A failed step
// ends the run and the later ones stay not run. Each call after the load is watched: at the
// timeout, when the library has fb_cancel_operation and an attachment is open, its connection is
// aborted and the step ends as timed out; a call that still has not returned
// OverrunGraceSeconds later goes to `onOverrun`, which is expected not to return (if it does,
// the run waits for the call). `interruption`, when given, can end the run early (see
// Interruption). The library stays loaded. Raises nothing but std::bad_alloc.
Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun, Interruption* interruption = nullptr);

// The parameter buffer of the attach: the window's user name and password items (the
// password item left out when there is none), then the connect timeout of `timeoutSeconds`.
std::string AttachParameters(const std::string& user, const std::optional<std::string>& password,
                             int timeoutSeconds);

}  // namespace check
