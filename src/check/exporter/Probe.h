// One probe of one target: the checker's own check of it on the client loaded once, the report
// as it stands for an answer that is due before the check ends, and the answer's body.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "check/inputs/Passwords.h"
#include "check/program/Options.h"
#include "check/run/CheckRun.h"

namespace check::exporter {

class Probe : public Progress {
 public:
  // `options` are the run's with the target's database and user and the probe's step timeout.
  explicit Probe(Options options);

  // Runs CheckTarget on `client` with the password the checker's one policy gives (the
  // passwords file, then DatabasePassword; never a prompt). Raises nothing but std::bad_alloc.
  Report Run(const LoadedClient& client, const fleet::PasswordBook& book,
             const std::optional<std::string>& setting);

  // The report as it stands, for an answer due now: the watchdog's when it gave a step up,
  // else the steps as they ended, the one under way (or the first not run) as past the time
  // with `note`.
  Report SoFar(const LoadedClient& client, const std::string& note) const;

  void StepStarted(Step step) override;
  void StepEnded(const StepResult& result) override;

 private:
  const Options options_;
  mutable std::mutex mutex_;
  std::optional<Report> seen_;
  std::optional<Step> running_;
  RunClock::time_point runningSince_{};
  std::optional<Report> overranAt_;
};

// Whether a probe's report counts as up: its status is PassedStatus (with --alive, a server
// that answered as Firebird).
bool IsUp(const Report& report, bool alive);

// The answer's body: the Prometheus form of the one target, with no `target` label (the
// scrape's relabelling puts it there).
std::string ProbeBody(const Report& report, bool alive);

}  // namespace check::exporter
