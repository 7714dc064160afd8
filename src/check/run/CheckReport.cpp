// Names of the steps and their outcomes, and the exit status a report ends with.
#include "check/run/CheckReport.h"

#include <string>

namespace check {

const char* StepName(Step step) {
  switch (step) {
    case Step::Load:
      return "load";
    case Step::Resolve:
      return "resolve";
    case Step::Attach:
      return "attach";
    case Step::Info:
      return "info";
    case Step::Transaction:
      return "transaction";
    case Step::Detach:
      return "detach";
  }
  return "?";
}

const char* StepStatusName(StepStatus status) {
  switch (status) {
    case StepStatus::NotRun:
      return "not run";
    case StepStatus::Ok:
      return "ok";
    case StepStatus::Failed:
      return "failed";
    case StepStatus::Timeout:
      return "timeout";
    case StepStatus::Interrupted:
      return "interrupted";
  }
  return "?";
}

const char* PasswordFromName(PasswordFrom from) {
  switch (from) {
    case PasswordFrom::None:
      return "none";
    case PasswordFrom::Setting:
      return "DatabasePassword";
    case PasswordFrom::Prompt:
      return "prompt";
    case PasswordFrom::Environment:
      return "ISC_PASSWORD";
    case PasswordFrom::File:
      return "passwords file";
  }
  return "?";
}

Report::Report() {
  for (std::size_t i = 0; i < AllSteps.size(); ++i) {
    Steps[i].Name = AllSteps[i];
  }
}

bool Report::Ok() const {
  for (const StepResult& step : Steps) {
    if (step.Status != StepStatus::Ok) {
      return false;
    }
  }
  return true;
}

std::string ExitStatusSentence() {
  std::string sentence = "Exit status:";
  for (const ExitStatusRow& row : ExitStatuses) {
    sentence += (row.Status == ExitStatuses.front().Status ? " " : ", ") +
                std::to_string(row.Status) + " " + row.Meaning;
  }
  return sentence + ".";
}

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

std::string WorstStatusSentence() {
  std::string sentence =
      "With several targets the exit status is the worst of theirs, in this order:";
  for (const int status : WorstStatusFirst) {
    sentence += (status == WorstStatusFirst.front() ? " " : ", ") + std::to_string(status);
  }
  return sentence + ".";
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
