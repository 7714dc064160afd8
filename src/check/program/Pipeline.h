// The one pipeline of every run, one target or many: the client loaded once, the targets
// checked on the bounded job runner, the output written by the form asked for, the exit status.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "check/inputs/Passwords.h"
#include "check/inputs/Targets.h"
#include "check/program/InterruptRegistry.h"
#include "check/program/ProgramEnd.h"
#include "check/report/Outcome.h"
#include "check/run/CheckRun.h"
#include "check/run/ExitStatus.h"
#include "check/run/Report.h"

namespace check {

// How long after its start a target still running is given up: its timeout, then the grace
// that a call past its limit is given before the run of one target would end the program,
// then a second for that end to be recorded.
int TargetDeadlineSeconds(int timeoutSeconds);

// True when `options` ask for a single interactive run: one target, in text or JSON, to the
// standard output, without --alive. Its one report is written by the program's end
// (ProgramEnd), its steps show on live lines on a terminal, a signal ends it through
// EndInterruptedProgram and an overrun through EndOverrunningProgram. Any other run's output
// is written by its form as targets end, and a target that overran is given up at its deadline.
bool IsSingleInteractiveRun(const Options& options);

// True when the targets' output is a stream of several (a summary table, JSON Lines): several
// DATABASE arguments or a --targets list, however many lines it turns out to hold.
bool HasSeveralTargets(const Options& options);

// The name a target is shown by: the database, or "USER@DATABASE" when its line names a user.
std::string TargetLabel(const fleet::Target& target);

// What RunPipeline needs besides the options; each must outlive the process's threads, since a
// target given up leaves its thread in the library.
struct PipelineInputs {
  const Options* Check = nullptr;
  fleet::TargetSource* Targets = nullptr;
  const fleet::PasswordBook* Book = nullptr;
  const std::optional<std::string>* Setting = nullptr;  // DatabasePassword
  InterruptRegistry* Interrupts = nullptr;
  ProgramEnd* End = nullptr;  // for the writes to the standard output
};

struct PipelineEnd {
  int Status = 0;             // the exit status to end with
  std::size_t Abandoned = 0;  // targets given up, whose threads are still in the library
};

// The one pipeline of every run: loads the library once (as RunCheck's load and resolve,
// ending the program with the output so far should the load overrun), then checks each target
// of `inputs.Targets` on the bounded job runner with at most `Options::Jobs` at once, each on
// its own watchdog and timeout, and writes the output in `Options::Format`. A single
// interactive run (IsSingleInteractiveRun) is one job whose report ProgramEnd::Finish writes;
// any other target is given up TargetDeadlineSeconds after it began, and the output goes to the
// standard output as targets end, or with --output all at once to that file. Every run joins
// `inputs.Interrupts` while it goes. The password of a target is ChoosePassword's
// (PasswordPolicy.h). A targets list that is refused stops the run once the targets begun have
// ended: its message goes to the standard error and the status is UsageErrorStatus (UNKNOWN for
// nagios). Raises nothing but std::bad_alloc.
PipelineEnd RunPipeline(const PipelineInputs& inputs);

}  // namespace check
