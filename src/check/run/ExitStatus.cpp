// The exit status a report ends with, and the worse of two targets' statuses.
#include "check/run/ExitStatus.h"

#include <cstddef>

#include "check/run/Report.h"

namespace check {

namespace {

// The place of `status` on WorstStatusFirst; -1 for one not on it.
int Rank(int status) {
  for (std::size_t i = 0; i < WorstStatusFirst.size(); ++i) {
    if (WorstStatusFirst[i] == status) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

int WorseStatus(int a, int b) {
  const int rankA = Rank(a);
  const int rankB = Rank(b);
  if (rankA < 0) {
    return a;
  }
  if (rankB < 0) {
    return b;
  }
  return rankA <= rankB ? a : b;
}

int ExitStatus(const Report& report) {
  if (report.Signal != 0) {
    return SignalStatusBase + report.Signal;
  }
  for (const StepResult& step : report.Steps) {
    if (step.Status == StepStatus::Timeout) {
      return TimeoutStatus;
    }
    if (step.Status == StepStatus::Ok) {
      continue;
    }
    switch (step.Name) {
      case Step::Load:
        return LoadFailedStatus;
      case Step::Resolve:
        return ResolveFailedStatus;
      case Step::Attach:
      case Step::Detach:
        return AttachFailedStatus;
      case Step::Info:
        return InfoFailedStatus;
      case Step::Transaction:
        return TransactionFailedStatus;
    }
  }
  return PassedStatus;
}

}  // namespace check
