// A run of many targets: the library loaded once, the targets checked a few at a time on
// threads, each bounded by its own timeout, and the output written in the form asked for.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "check/CheckReport.h"
#include "check/CheckRun.h"
#include "check/ProgramEnd.h"
#include "check/fleet/Passwords.h"
#include "check/fleet/Targets.h"
#include "check/monitoring/Outcome.h"

namespace check {

// How long after its start a target still running is given up: its timeout, then the grace
// that a call past its limit is given before the run of one target would end the program,
// then a second for that end to be recorded.
int TargetDeadlineSeconds(int timeoutSeconds);

// True when `options` ask for a run of the fleet's kind: several targets or a list, a
// monitoring form, --output or --alive. Otherwise the one target is checked as RunCheck does
// it, with its live lines and its end on a signal or an overrun.
bool IsFleetRun(const Options& options);

// True when the targets' output is a stream of several (a summary table, JSON Lines): several
// DATABASE arguments or a --targets list, however many lines it turns out to hold.
bool HasSeveralTargets(const Options& options);

// The name a target is shown by: the database, or "USER@DATABASE" when its line names a user.
std::string TargetLabel(const fleet::Target& target);

// The status one target's check ends with: ExitStatus, or with `alive` PassedStatus when its
// server answered as Firebird (the attach passed, or was refused with a code that only a
// server or engine that answered gives: not a network error, not a timeout).
int TargetStatus(const Report& report, bool alive);

// What the monitoring forms and the summary table need of one target's report.
monitoring::TargetOutcome OutcomeOf(const Report& report, const std::string& label, bool alive);

// The summary table of the text form: one line per target with the target, the result, the
// server version, the attach time and the first cause, in columns under a heading.
std::string FormatSummary(const std::vector<monitoring::TargetOutcome>& outcomes);

// A running fleet, for the program's interrupt thread: every target's run, reachable while it
// goes. Thread-safe.
class FleetInterruption {
 public:
  // On the interrupt's thread. False when no fleet runs. Otherwise records `signal`, so that no
  // further target is started, and interrupts every target's run under way (see Interruption);
  // each then ends as interrupted and is written as any other.
  bool Interrupt(int signal, const std::string& signalName);

  // The signal that interrupted the fleet; 0 when none.
  int Signal() const { return signal_.load(); }

  // RunFleet's own: the fleet runs; a target's run joins and leaves.
  void Start() { active_.store(true); }
  void Join(const void* key, std::shared_ptr<Interruption> target);
  void Leave(const void* key);

 private:
  std::atomic<bool> active_{false};
  std::atomic<int> signal_{0};
  std::mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<Interruption>> running_;
};

// What RunFleet needs besides the options; each must outlive the process's threads, since a
// target given up leaves its thread in the library.
struct FleetInputs {
  const Options* Check = nullptr;
  fleet::TargetSource* Targets = nullptr;
  const fleet::PasswordBook* Book = nullptr;
  const std::optional<std::string>* Setting = nullptr;  // DatabasePassword
  FleetInterruption* Interruption = nullptr;
  ProgramEnd* End = nullptr;  // for the writes to the standard output
};

struct FleetEnd {
  int Status = 0;             // the exit status to end with
  std::size_t Abandoned = 0;  // targets given up, whose threads are still in the library
};

// Loads the library once (as RunCheck's load and resolve, ending the program with the output
// so far should the load overrun), then checks each target of `inputs.Targets` with at most
// `Options::Jobs` at once, each on its own watchdog and timeout and given up
// TargetDeadlineSeconds after it began, and writes the output in `Options::Format`: to the
// standard output as targets end, or with --output all at once to that file. The password of
// a target is its passwords file's line, else DatabasePassword, else none (never a prompt;
// none at all with --alive). A targets list that is refused stops the run once the targets
// begun have ended: its message goes to the standard error and the status is
// UsageErrorStatus (UNKNOWN for nagios). Raises nothing but std::bad_alloc.
FleetEnd RunFleet(const FleetInputs& inputs);

}  // namespace check
