// Runs the check's steps in order, each timed and each call after the load bounded by the
// timeout, and gathers what they found into a Report.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "check/CheckReport.h"
#include "interface/ConnectionValues.h"

namespace check {

struct Options {
  std::string Library = "gds32.dll";
  std::string User = connection::UserName;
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

// Runs load, resolve, attach, info, transaction and detach against `options.Library`, as
// `options.User` with the password from `password` (none: no password item is sent). A failed step
// ends the run and the later ones stay not run. Each call after the load is watched: at the
// timeout, when the library has fb_cancel_operation and an attachment is open, its connection is
// aborted and the step ends as timed out; a call that still has not returned
// OverrunGraceSeconds later goes to `onOverrun`, which is expected not to return (if it does,
// the run waits for the call). The library stays loaded. Raises nothing but std::bad_alloc.
Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun);

// The parameter buffer of the attach: the window's user name and password items (the
// password item left out when there is none), then the connect timeout of `timeoutSeconds`.
// Raises std::length_error when the user name or the password is longer than 255 bytes.
std::string AttachParameters(const std::string& user, const std::optional<std::string>& password,
                             int timeoutSeconds);

}  // namespace check
