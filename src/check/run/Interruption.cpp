// The interrupt handling of a run: the hook an interrupting thread calls, and the marking of the
// steps that a signal cut short.
#include "check/run/Interruption.h"

namespace check {

std::optional<InterruptedRun> Interruption::Interrupt(int signal, const std::string& signalName) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!hook_) {
    return std::nullopt;
  }
  return hook_(signal, signalName);
}

void Interruption::Connect(Hook hook) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void Interruption::Disconnect() {
  const std::lock_guard<std::mutex> lock(mutex_);
  hook_ = nullptr;
}

bool MarkInterrupted(Report& report, const StepUnderWay& step, int signal,
                     const std::string& signalName, InterruptedRun& interrupted) {
  // A run that failed, or whose steps have all passed, ends by itself.
  bool ended = report.Signal != 0;
  bool left = false;
  for (const StepResult& result : report.Steps) {
    ended = ended || result.Status == StepStatus::Failed || result.Status == StepStatus::Timeout;
    left = left || result.Status == StepStatus::NotRun;
  }
  if (ended || !left) {
    return false;
  }
  report.Signal = signal;
  bool first = true;
  for (StepResult& result : report.Steps) {
    if (result.Status != StepStatus::NotRun) {
      continue;
    }
    result.Status = StepStatus::Interrupted;
    if (first && step.Running && result.Name == step.Current) {
      interrupted.Running = step.Current;
      result.Milliseconds = ElapsedSince(step.Started);
      result.Messages.push_back("Interrupted by " + signalName + " while this step ran.");
    } else if (first) {
      result.Messages.push_back("Interrupted by " + signalName + " before this step began.");
    }
    first = false;
  }
  return true;
}

}  // namespace check
