// Runs the check's steps in order, each timed and each bounded by the timeout, the load and
// the resolve included, and gathers what they found into a Report.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "check/AttachValues.h"
#include "check/CheckReport.h"
#include "check/Interruption.h"
#include "interface/ConnectionValues.h"

namespace check {

struct Options {
  std::string Library = "gds32.dll";
  std::string User = connection::UserName;
  bool UserGiven = false;  // --user was on the command line
  int TimeoutSeconds = 30;
  bool Json = false;
  // No attach is made again with other client settings after a failed one (--no-retry).
  bool NoRetry = false;
  std::string Database;  // the window's fixed path unless one is given
};

// Told of each step as it starts and as it ends, on the thread that runs the steps.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void StepStarted(Step step) = 0;
  virtual void StepEnded(const StepResult& result) = 0;
};

// Called on the watchdog's thread when a step is still running at its limit and nothing can
// free it: at once for the load and the resolve (nothing cancels a load or a library's
// start), OverrunGraceSeconds after the limit for a later call. `report` has that step as
// timed out, with what it was doing, and the later ones as not run. The program passes
// EndOverrunningProgram (CheckOutput.h), which ends it there.
using OverrunHandler = std::function<void(const Report& report, Step step)>;

// How long a call after the resolve may go on past its limit, after the library was asked
// to cancel it (or when it cannot be), before the overrun handler runs.
inline constexpr int OverrunGraceSeconds = 3;

// The password for the attach and where it came from (Setting or Prompt with a text, None
// without one).
struct GivenPassword {
  std::optional<std::string> Text;
  PasswordFrom From = PasswordFrom::None;
};

// Gives the password just before the attach.
using PasswordSource = std::function<GivenPassword()>;

// Runs load, resolve, attach, info, transaction and detach against `options.Library`, as
// `options.User` with the password from `password` (none: no password item is sent, and the
// library may take ISC_PASSWORD). A failed step ends the run and the later ones stay not run.
// A `options.Library` path that is not a regular file is refused before it is opened. Every
// step is watched: a load or a resolve still running at the timeout goes to `onOverrun` at
// once; for a later call, at the timeout, when the library has fb_cancel_operation and an
// attachment is open, its connection is aborted and the step ends as timed out, and a call
// that still has not returned OverrunGraceSeconds later goes to `onOverrun`. `onOverrun` is
// expected not to return (if it does, the run waits for the call). The names and the password
// are refused in the attach step, before any call, beyond their limits (AttachValues.h).
// After a failed load, resolve or attach, and after a passing run before its detach, the
// diagnosis stage (Diagnose.h) adds its findings without changing any step's result; its calls
// are watched too, and the attaches it makes again (none with `options.NoRetry`) are detached
// at once. `interruption`, when given, can end the run early (see Interruption). The library
// stays loaded.
// Raises nothing but std::bad_alloc.
Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun, Interruption* interruption = nullptr);

}  // namespace check
