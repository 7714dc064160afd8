// A target's report read for the monitoring forms: its status, its steps' times, its cause.
#include "check/report/ReportOutcome.h"

#include <cstdint>
#include <utility>

#include "check/report/TextAndJson.h"
#include "check/run/TargetStatus.h"

namespace check {

using monitoring::TargetOutcome;

TargetOutcome OutcomeOf(const Report& report, const std::string& label, bool alive) {
  TargetOutcome outcome;
  outcome.Target = label;
  outcome.Status = TargetStatus(report, alive);
  std::int64_t totalMs = 0;
  for (const StepResult& step : report.Steps) {
    monitoring::StepTime time;
    time.Name = StepName(step.Name);
    if (step.Status != StepStatus::NotRun && step.Status != StepStatus::Interrupted) {
      time.Seconds = static_cast<double>(step.Milliseconds) / 1000.0;
      totalMs += step.Milliseconds;
    }
    // With --alive a failed login still passes, and the step it failed in is kept for the
    // plugin's line.
    if (!outcome.FailedStep && step.Status != StepStatus::Ok && step.Status != StepStatus::NotRun &&
        (outcome.Status != 0 || alive)) {
      outcome.FailedStep = time.Name;
      if (!step.Messages.empty()) {
        outcome.Cause = step.Messages.front();
      }
    }
    outcome.Steps.push_back(std::move(time));
  }
  outcome.TotalSeconds = static_cast<double>(totalMs) / 1000.0;
  if (!report.Diagnosis.empty()) {
    outcome.Cause = report.Diagnosis.front().Text;
    outcome.CauseKey = report.Diagnosis.front().Cause;
  }
  if (report.At(Step::Info).Status == StepStatus::Ok) {
    outcome.Health = report.Database.Health;
  }
  if (report.Database.ServerVersion && !report.Database.ServerVersion->empty()) {
    outcome.ServerVersion = report.Database.ServerVersion->front();
  }
  outcome.Ods = OdsText(report.Database);
  if (report.Connection) {
    outcome.Route = report.Connection->Route;
    outcome.Encrypted = report.Connection->Encrypted;
  }
  return outcome;
}

}  // namespace check
