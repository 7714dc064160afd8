// Runs the check's steps in order, each timed and each bounded by the timeout, the load and
// the resolve included, and gathers what they found into a Report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/program/Options.h"
#include "check/run/AttachValues.h"
#include "check/run/ClientFailure.h"
#include "check/run/Interruption.h"
#include "check/run/Progress.h"
#include "check/run/Report.h"
#include "interface/ClientInterface.h"
#include "interface/ConnectionValues.h"

namespace check {

// Called on the watchdog's thread when a step is still running at its limit and nothing can
// free it: at once for the load and the resolve (nothing cancels a load or a library's
// start), OverrunGraceSeconds after the limit for a later call. `report` has that step as
// timed out, with what it was doing, and the later ones as not run. The program passes
// EndOverrunningProgram (program/ProgramEnd.h), which ends it there.
using OverrunHandler = std::function<void(const Report& report, Step step)>;

// How long a call after the resolve may go on past its limit, after the library was asked
// to cancel it (or when it cannot be), before the overrun handler runs.
inline constexpr int OverrunGraceSeconds = 3;

// How much longer than the step's limit the library's own connect timeout runs, so that the
// check's limit comes first even on a loaded machine: at the limit, the attach's thread is still
// waiting on its connection, whose address the timed-out step then names.
inline constexpr int ConnectTimeoutMarginSeconds = 1;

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
// diagnosis stage (Diagnose.h) adds its findings; the attaches it plans again (none with
// `options.NoRetry`) are made here, watched as the steps' calls are, and detached at once. It
// changes no step's result but in one case: a retry whose call is still running past its limit
// and the grace is an overrun as above, with the attach step marked as past the timeout.
// `interruption`, when given, can end the run early (see Interruption). The library stays loaded.
// Raises nothing but std::bad_alloc.
Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun, Interruption* interruption = nullptr);

// A client library loaded and resolved once, for the checks of many targets. The library's
// entry points are the process's own (ibprocs), so one library is loaded at a time.
struct LoadedClient {
  // The library's facts and the load and resolve steps, the later steps not run.
  Report Loaded;
  Formatters Calls;  // the message calls found by the resolve
  fb_cancel_operation_t Cancel = nullptr;
  isc_dsql_exec_immed2_t ExecImmed2 = nullptr;  // the connection query's one call, where found
  // True when the load and the resolve passed.
  bool Ready() const;
};

// The load and resolve steps of RunCheck alone, watched and interruptible as there, against
// `options.Library` with `options.TimeoutSeconds`. Raises nothing but std::bad_alloc.
LoadedClient LoadClient(const Options& options, Progress& progress, const OverrunHandler& onOverrun,
                        Interruption* interruption = nullptr);

// The one starting report of a target's check, for the run, for the record kept of a target
// while it goes and for a target given up before it began: the timeout, the library asked for
// and the database and user of `options`, every step not run; with `client`, its library's
// facts and its load and resolve steps as they were.
Report StartingReport(const Options& options, const LoadedClient* client = nullptr);

// The attach, info, transaction and detach steps of RunCheck against `options.Database`, as
// there, on `client` (which must outlive the call): each target's own watchdog and timeout,
// its own interruption. The report carries the client's library facts and load and resolve
// steps; when those did not pass, the later steps stay not run and no call is made. Safe to
// run on several threads at once with the same client. Raises nothing but std::bad_alloc.
Report CheckTarget(const LoadedClient& client, const Options& options,
                   const PasswordSource& password, Progress& progress,
                   const OverrunHandler& onOverrun, Interruption* interruption = nullptr);

}  // namespace check
