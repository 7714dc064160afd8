// The words for the network path's outcomes and what they add up to, the same on every system.
#include "check/diagnosis/NetworkPath.h"

namespace check::diagnosis {

std::optional<bool> AnsweredAsFirebird(const NetworkPathResult& result) {
  if (!result.Examined) {
    return std::nullopt;
  }
  for (const AddressProbe& probe : result.Addresses) {
    if (probe.Answer == AnswerOutcome::Answered && probe.Look &&
        probe.Look->Kind == AnswerKind::Firebird) {
      return true;
    }
  }
  return false;
}

const char* ConnectOutcomeText(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::Refused:
      return "refused";
    case ConnectOutcome::TimedOut:
      return "timed out";
    case ConnectOutcome::Unreachable:
      return "unreachable";
    case ConnectOutcome::Failed:
      return "failed";
    case ConnectOutcome::Connected:
      return "connected";
    case ConnectOutcome::NotTried:
      return "not tried";
  }
  return "not tried";
}

const char* AnswerOutcomeText(AnswerOutcome outcome) {
  switch (outcome) {
    case AnswerOutcome::NotAsked:
      return "not asked";
    case AnswerOutcome::Answered:
      return "answered";
    case AnswerOutcome::Closed:
      return "closed without an answer";
    case AnswerOutcome::Nothing:
      return "no answer within the time";
    case AnswerOutcome::Failed:
      return "failed";
  }
  return "not asked";
}

}  // namespace check::diagnosis
