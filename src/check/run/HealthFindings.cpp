// Judging the health facts by the engine's own rules, as Firebird's documentation gives them
// (README names the places): forced writes, automatic sweep and the oldest active transaction.
#include "check/run/HealthFindings.h"

#include <array>
#include <string>

namespace check {

namespace {

constexpr std::array<HealthWarning, 3> Warnings = {{
    {"forced_writes_off", "forced writes are off"},
    {"sweep_overdue", "the sweep gap is past the sweep interval"},
    {"oldest_active_stuck", "an old active transaction holds garbage collection back"},
}};

Finding Named(std::size_t index, std::string text, std::string fix) {
  Finding finding;
  finding.Cause = Warnings[index].Key;
  finding.Text = std::move(text);
  finding.Fix = std::move(fix);
  return finding;
}

}  // namespace

std::span<const HealthWarning> HealthWarnings() { return Warnings; }

std::vector<Finding> JudgeHealth(const HealthFacts& health) {
  std::vector<Finding> findings;
  // A read-only database writes nothing, so how it would write does not matter.
  if (health.ForcedWrites == 0 && health.ReadOnly != 1) {
    findings.push_back(
        Named(0,
              "Forced writes are off: the engine leaves its written pages to the operating "
              "system's cache, so that a crash or a power cut can leave the database corrupt.",
              "Turn them on with gfix -write sync DATABASE (as SYSDBA or the owner)."));
  }
  const bool sweepOff = health.SweepInterval == 0;
  const std::int64_t interval = health.SweepInterval && *health.SweepInterval > 0
                                    ? *health.SweepInterval
                                    : DefaultSweepInterval;
  if (health.OldestSnapshot && health.OldestInteresting && health.SweepInterval) {
    const std::int64_t gap = *health.OldestSnapshot - *health.OldestInteresting;
    // With automatic sweep on, the engine starts one once the gap passes the interval: a gap
    // still past it means the sweep did not run, or did not move the oldest interesting.
    if (gap > interval) {
      Finding finding =
          Named(1,
                "The oldest snapshot is " + std::to_string(gap) +
                    " transactions past the oldest interesting, more than the sweep interval of " +
                    std::to_string(interval) +
                    (sweepOff ? " (automatic sweep is off; Firebird's default interval)"
                              : ": automatic sweep did not run, or could not move it") +
                    ". Old record versions pile up and slow every query.",
                "Run gfix -sweep DATABASE at a quiet time, and end the transaction that stays open "
                "(MON$TRANSACTIONS names it); with automatic sweep off, sweep on a schedule.");
      finding.Facts = {{"sweep_gap", std::to_string(gap)},
                       {"sweep_interval", std::to_string(*health.SweepInterval)}};
      findings.push_back(std::move(finding));
    }
  }
  if (health.NextTransaction && health.OldestActive) {
    const std::int64_t gap = *health.NextTransaction - *health.OldestActive;
    // How large and how fast it grows is the monitor's to judge (next_gap); past the interval
    // that a sweep would use, garbage collection has been held back for that many transactions.
    if (gap > interval) {
      Finding finding =
          Named(2,
                "The oldest active transaction, " + std::to_string(*health.OldestActive) + ", is " +
                    std::to_string(gap) + " transactions behind the next, " +
                    std::to_string(*health.NextTransaction) +
                    ": while it stays open, no record version after it can be collected.",
                "Find it in MON$TRANSACTIONS (MON$TRANSACTION_ID " +
                    std::to_string(*health.OldestActive) +
                    ") and its attachment in MON$ATTACHMENTS; commit it, or end that attachment.");
      finding.Facts = {{"oldest_active", std::to_string(*health.OldestActive)},
                       {"next_transaction", std::to_string(*health.NextTransaction)}};
      findings.push_back(std::move(finding));
    }
  }
  return findings;
}

}  // namespace check
