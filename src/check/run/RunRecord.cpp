// The step bookkeeping of a run: begin and end of each step, its time and its call.
#include "check/run/RunRecord.h"

#include "check/CheckPlatform.h"
#include "check/run/Progress.h"

namespace check {

std::int64_t ElapsedSince(RunClock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(RunClock::now() - started).count();
}

void RunRecord::Begin(Step step) {
  progress_.StepStarted(step);
  const std::lock_guard<std::mutex> lock(mutex_);
  step_.Current = step;
  step_.Running = true;
  step_.Started = RunClock::now();
  step_.Call = nullptr;
  step_.CallThread = 0;
  step_.LimitNote.clear();
  step_.Aborted = false;
}

void RunRecord::SetCall(const char* name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  step_.Call = name;
  step_.CallThread = CurrentThreadId();
}

bool RunRecord::End(Step step, StepStatus status, FailureDetails details) {
  StepResult copy;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Interrupted.load()) {
      status = StepStatus::Interrupted;
      details = {};
    }
    step_.Running = false;
    StepResult& result = report_.At(step);
    result.Status = status;
    result.Milliseconds = ElapsedSince(step_.Started);
    result.Messages.insert(result.Messages.end(), details.Messages.begin(), details.Messages.end());
    result.Codes = std::move(details.Codes);
    result.SqlState = std::move(details.SqlState);
    copy = result;
  }
  progress_.StepEnded(copy);
  return status == StepStatus::Ok;
}

std::int64_t RunRecord::Elapsed() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ElapsedSince(step_.Started);
}

void RunRecord::LeaveOut(RunClock::duration spent) {
  const std::lock_guard<std::mutex> lock(mutex_);
  step_.Started += spent;
}

std::string RunRecord::LimitNote() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return step_.LimitNote;
}

Report RunRecord::Snapshot() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return report_;
}

}  // namespace check
