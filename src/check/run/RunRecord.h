// The step bookkeeping of a run: its report and the step under way, kept under one lock for the
// steps' thread, the watchdog's and an interrupting one.
// Raises nothing but std::bad_alloc; what a With callback raises passes through, the lock
// released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "check/run/ClientFailure.h"
#include "check/run/ExitStatus.h"
#include "check/run/Progress.h"
#include "check/run/Report.h"

namespace check {

using RunClock = std::chrono::steady_clock;

// The step under way, or the latest one when none runs.
struct StepUnderWay {
  Step Current = Step::Load;
  bool Running = false;  // between Begin and End of Current
  RunClock::time_point Started{};
  const char* Call = nullptr;  // the call the step makes now
  long CallThread = 0;         // the thread that makes it (CurrentThreadId)
  std::string LimitNote;       // what the step was doing at its limit
  bool Aborted = false;        // its connection was aborted there
};

// Milliseconds from `started` to now.
std::int64_t ElapsedSince(RunClock::time_point started);

class RunRecord {
 public:
  RunRecord(Report report, Progress& progress) : report_(std::move(report)), progress_(progress) {}

  // Tells the progress, then makes `step` the one under way, its clock started now.
  void Begin(Step step);

  // Names the call that the step makes now, on this thread, for what the step was doing at
  // its limit.
  void SetCall(const char* name);

  // Ends `step` with `status` and the messages, codes and SQLSTATE of `details` (added to its
  // messages so far), its time taken now, and tells the progress. After an interrupt the step
  // ends as interrupted, without the details: what an aborted call said afterwards is about the
  // abort, not about the library. True when the step passed.
  bool End(Step step, StepStatus status, FailureDetails details = {});

  // Milliseconds since the step under way began.
  std::int64_t Elapsed();

  // Leaves `spent` out of the time of the step under way: calls it made for another purpose.
  void LeaveOut(RunClock::duration spent);

  std::string LimitNote();

  // Runs `edit(report, step)` under the lock, and returns what it returns.
  template <typename Edit>
  auto With(Edit edit) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return edit(report_, step_);
  }

  Report Snapshot();

  // Set once a signal ended the run (under the lock, by Interrupt's marking); never cleared.
  std::atomic<bool> Interrupted{false};

 private:
  std::mutex mutex_;
  Report report_;
  StepUnderWay step_;
  Progress& progress_;
};

}  // namespace check
