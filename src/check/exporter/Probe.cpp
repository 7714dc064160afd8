// One probe's check and its answer, through the checker's own steps and Prometheus form.
#include "check/exporter/Probe.h"

#include "check/program/PasswordPolicy.h"
#include "check/program/Pipeline.h"
#include "check/report/Prometheus.h"
#include "check/report/ReportOutcome.h"
#include "check/run/TargetStatus.h"

namespace check::exporter {

Probe::Probe(Options options) : options_(std::move(options)) {}

Report Probe::Run(const LoadedClient& client, const fleet::PasswordBook& book,
                  const std::optional<std::string>& setting) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    seen_ = StartingReport(options_, &client);
  }
  const PasswordSource password = [this, &book, &setting] {
    return ChoosePassword(options_, book, setting, options_.Database, options_.User, false);
  };
  // The watchdog's report of a call past its grace is kept; the check then waits for the call,
  // while the request was answered at its deadline.
  const OverrunHandler overrun = [this](const Report& report, Step) {
    const std::lock_guard<std::mutex> lock(mutex_);
    overranAt_ = report;
  };
  return CheckTarget(client, options_, password, *this, overrun);
}

Report Probe::SoFar(const LoadedClient& client, const std::string& note) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (overranAt_) {
    return *overranAt_;
  }
  Report report = seen_ ? *seen_ : StartingReport(options_, &client);
  for (StepResult& step : report.Steps) {
    if (step.Status != StepStatus::NotRun) {
      continue;
    }
    if (!running_ || step.Name == *running_) {
      step.Status = StepStatus::Timeout;
      step.Milliseconds = running_ ? ElapsedSince(runningSince_) : 0;
      step.Messages.push_back(note);
      break;
    }
  }
  return report;
}

void Probe::StepStarted(Step step) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_ = step;
  runningSince_ = RunClock::now();
}

void Probe::StepEnded(const StepResult& result) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (seen_) {
    seen_->At(result.Name) = result;
  }
  running_.reset();
}

bool IsUp(const Report& report, bool alive) { return TargetStatus(report, alive) == PassedStatus; }

std::string ProbeBody(const Report& report, bool alive) {
  // An empty target name is written without the label.
  return monitoring::FormatPrometheus({OutcomeOf(report, "", alive)}, {.Target = false});
}

}  // namespace check::exporter
