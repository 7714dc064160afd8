// How the check's program ends: its one report written by whichever thread ends it (the steps'
// thread, the watchdog, the interrupt), and the status of a report that could not be written.
// A write that does not get through (closed, full, no reader) is not raised: it turns the
// status into UnwrittenReportStatus with one line on the standard error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "check/CheckProcess.h"
#include "check/run/CheckRun.h"
#include "check/run/ExitStatus.h"
#include "check/run/Report.h"

namespace check {

// How long an interrupt waits for the running call to return and the run to finish, and then
// how long the program's own end may take, before the program leaves anyway: together under
// the second within which a signal ends the run.
inline constexpr std::chrono::milliseconds InterruptWaitForRun{500};
inline constexpr std::chrono::milliseconds ExitGrace{400};

class ProgramEnd {
 public:
  explicit ProgramEnd(const StartState& start) : start_(start) {}
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  // The report's form: JSON or text, and whether steps show on a live line.
  void SetForm(bool json, bool live);

  // Writes all of `text` to the standard output and flushes it. False when it did not get
  // through in full: the standard output was closed when the program started, or a write
  // failed (a full disk, a pipe with no reader, any error before); then one line saying so
  // goes to the standard error, once, unless that was closed at start too.
  bool Write(const std::string& text);

  // On the steps' thread once the run has returned: writes `report` (and the line of a Leave
  // that waits for it on the standard error) and gives the status to end with
  // (StatusAfterWrite of ExitStatus). Where another thread is already ending the program,
  // waits for it and does not return.
  int Finish(const Report& report);

  // On another thread, to end the program while the run may still be under way. Waits at most
  // `forFinish` for the steps' thread to get to Finish; when it does, gives it ExitGrace to
  // end the program, then leaves with Finish's status. Otherwise writes `report` (on a live
  // terminal after the end of `running`'s line), then `errorLine` on the standard error, and
  // leaves with StatusAfterWrite of `status`. Leaves within forFinish + ExitGrace in every case,
  // a write that blocks included, and runs no exit handler (a library's threads may be stuck).
  [[noreturn]] void Leave(const Report& report, std::optional<Step> running,
                          const std::string& errorLine, int status,
                          std::chrono::milliseconds forFinish);

 private:
  const StartState start_;
  bool json_ = false;
  bool live_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool claimed_ = false;  // a thread writes the report
  std::optional<int> finishedStatus_;
  std::string errorLine_;  // Leave's, for Finish to write
  bool complained_ = false;
};

// The status to end with once the output was written (`written`) or not: `status`, or
// UnwrittenReportStatus in place of 0 to 7. A signal's status (130, 143) is kept: the run
// ended for that reason first.
int StatusAfterWrite(int status, bool written);

// At the end of a run whose output is written (the standard output, or the --output file
// committed): ends the process with `status` without the client library's exit handler, which
// waits about 50 ms before it returns, when AttachmentLedger says that is safe (every
// attachment remote and detached) and the standard output and error flush. Otherwise, and on
// a system that keeps its normal exit, returns and the program ends as usual.
void EndRunWhereSafe(int status);

// Ends the program on the interrupt's thread (`signal`, named `signalName`), with
// `interrupted` as Interruption::Interrupt left it: waits InterruptWaitForRun for the run to
// finish on its own (its call aborted, what it had open detached), and otherwise writes the
// report with the interrupted steps and leaves, with one line on the standard error naming the
// signal and the step.
[[noreturn]] void EndInterruptedProgram(ProgramEnd& end, const InterruptedRun& interrupted,
                                        int signal, const std::string& signalName);

// Ends the program while a call overran its step, through `end` (ProgramEnd::Leave): the
// report, a line naming the step on the standard error, and TimeoutStatus (or
// UnwrittenReportStatus), running no exit handler (the library's threads may be stuck with it).
[[noreturn]] void EndOverrunningProgram(ProgramEnd& end, const Report& report, Step step);

}  // namespace check
