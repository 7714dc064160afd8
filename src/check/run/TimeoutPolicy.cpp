// The timeout policy of a run: lateness, the texts of a step at and past its limit.
#include "check/run/TimeoutPolicy.h"

#include "check/CheckPlatform.h"

namespace check {

namespace {

// What an attach with no attachment yet was doing, as the connection that its thread
// `thread` waits on shows it.
std::string AttachState(long thread) {
  const ConnectionState state = ReadConnectionState(thread);
  switch (state.State) {
    case ConnectionState::Kind::Connected:
      return " It was connected to " + state.Peer + " and waiting for the server's answer.";
    case ConnectionState::Kind::Connecting:
      return " It was still connecting to " + state.Peer + ".";
    case ConnectionState::Kind::None:
      return " No connection to a server was open: it was still looking up the server's host, "
             "or opening a local database.";
    case ConnectionState::Kind::Undetermined:
      return " It was waiting on no connection of its own that could be told apart from the "
             "other connections of this process, so which server it waited for cannot be "
             "told.";
    case ConnectionState::Kind::Unknown:
      break;
  }
  return {};
}

}  // namespace

std::string TimeoutLine(Step step, int timeoutSeconds) {
  return std::string("The ") + StepName(step) + " step ran past the timeout of " +
         std::to_string(timeoutSeconds) + " s.";
}

std::string OverrunEndingLine(Step step, int timeoutSeconds) {
  return std::string("ibapicheck: the ") + StepName(step) + " step ran past the timeout of " +
         std::to_string(timeoutSeconds) + " s; ending.\n";
}

bool RanPastLimit(bool expired, std::int64_t elapsedMilliseconds, int timeoutSeconds) {
  return expired || elapsedMilliseconds >= timeoutSeconds * std::int64_t{1000};
}

FailureDetails DescribeTimeout(const Formatters& formatters, const ISC_STATUS* status, Step step,
                               int timeoutSeconds, const std::string& limitNote, bool expired,
                               const char* call) {
  const bool gaveError = HoldsError(status);
  FailureDetails details = gaveError ? DescribeFailure(formatters, status) : FailureDetails{};
  details.Messages.push_back(TimeoutLine(step, timeoutSeconds));
  if (!limitNote.empty()) {
    details.Messages.push_back(limitNote);
  }
  if (expired && !gaveError) {
    details.Messages.push_back(std::string(call) +
                               " then returned with no error from the library, so there are "
                               "no codes to show.");
  }
  return details;
}

bool CanAbortAtLimit(Step step) { return step != Step::Load && step != Step::Resolve; }

std::string LimitNote(Step step, const std::string& call, const std::string& library,
                      bool attachmentOpen, bool canCancel, long thread) {
  std::string note = "When the time ran out, ";
  if (step == Step::Load) {
    note += "the loader had not returned from loading " + library +
            ": the library's start-up code, or the reading of its file, had not finished. "
            "Nothing can cancel a load.";
  } else if (step == Step::Resolve) {
    note += call +
            ", the library's first call, had not returned: a bridge starts its client "
            "library in that call, and that start had not finished. Nothing can cancel it.";
  } else if (!attachmentOpen) {
    note += call + " had not returned." + AttachState(thread) +
            " No attachment existed yet, so there was nothing to abort.";
  } else if (!canCancel) {
    note += call +
            " had not returned. The library has no fb_cancel_operation, so nothing "
            "could cancel it.";
  } else {
    note += call +
            " had not returned, and its attachment's connection was aborted with "
            "fb_cancel_operation.";
  }
  return note;
}

void MarkOverrun(Report& report, const StepUnderWay& step, int timeoutSeconds, int graceSeconds) {
  StepResult& result = report.At(step.Current);
  result.Status = StepStatus::Timeout;
  result.Milliseconds = ElapsedSince(step.Started);
  result.Messages.push_back(TimeoutLine(step.Current, timeoutSeconds));
  if (!step.LimitNote.empty()) {
    result.Messages.push_back(step.LimitNote);
  }
  if (CanAbortAtLimit(step.Current)) {
    result.Messages.push_back(std::string("It still had not returned ") +
                              std::to_string(graceSeconds) + " s later" +
                              (step.Aborted ? ", after its connection was aborted." : "."));
  }
}

}  // namespace check
