// Runs the check's steps in order, each timed and each bounded by the timeout, the load and
// the resolve included, and gathers what they found into a Report.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "check/CheckReport.h"
#include "interface/ConnectionValues.h"

namespace check {

struct Options {
  std::string Library = "gds32.dll";
  std::string User = connection::UserName;
  bool UserGiven = false;  // --user was on the command line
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

// The longest user name sent: Firebird's engine allows 31 bytes, and a Firebird 3 server
// aborts on a longer one.
inline constexpr std::size_t MaxUserNameBytes = 31;
// The longest database name: isc_attach_database takes its length as a 16-bit signed count.
inline constexpr std::size_t MaxDatabaseNameBytes = 32767;
// The longest password: its item in the parameter buffer has a one-byte length.
inline constexpr std::size_t MaxPasswordBytes = 255;

// Why a user name of `bytes` bytes is not sent; empty when it may be.
std::string UserNameRefusal(std::size_t bytes);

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
// `options.User` with the password from `password` (none: no password item is sent, and the
// library may take ISC_PASSWORD). A failed step ends the run and the later ones stay not run.
// A `options.Library` path that is not a regular file is refused before it is opened. Every
// step is watched: a load or a resolve still running at the timeout goes to `onOverrun` at
// once; for a later call, at the timeout, when the library has fb_cancel_operation and an
// attachment is open, its connection is aborted and the step ends as timed out, and a call
// that still has not returned OverrunGraceSeconds later goes to `onOverrun`. `onOverrun` is
// expected not to return (if it does, the run waits for the call). The names and the password
// are refused in the attach step, before any call, beyond their limits above. `interruption`,
// when given, can end the run early (see Interruption). The library stays loaded. Raises
// nothing but std::bad_alloc.
Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun, Interruption* interruption = nullptr);

// The parameter buffer of the attach: the window's user name and password items (the
// password item left out when there is none), then the connect timeout of `timeoutSeconds`.
// Raises std::length_error when the user name or the password is longer than 255 bytes.
std::string AttachParameters(const std::string& user, const std::optional<std::string>& password,
                             int timeoutSeconds);

}  // namespace check
