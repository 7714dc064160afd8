// The timeout policy of a run: when a failed call counts as timed out, and what a step that ran
// past its limit says about it.
// Raises nothing but std::bad_alloc; what cannot be told (a thread's connection) is said so in
// the text, never raised.
#pragma once

#include <cstdint>
#include <string>

#include "check/run/ClientFailure.h"
#include "check/run/Report.h"
#include "check/run/RunRecord.h"

namespace check {

// "The <step> step ran past the timeout of <seconds> s."
std::string TimeoutLine(Step step, int timeoutSeconds);

// The standard error's line of a program that a step's overrun ends: "ibapicheck: the <step>
// step ran past the timeout of <seconds> s; ending.", the same for every form of output.
std::string OverrunEndingLine(Step step, int timeoutSeconds);

// True when a call that did not pass counts as timed out: the watchdog saw it pass its limit,
// or it took the timeout or longer (the engine's own connect limit equals the timeout, so a
// failure at or past it is the limit's).
bool RanPastLimit(bool expired, std::int64_t elapsedMilliseconds, int timeoutSeconds);

// What a call that ran past its limit (`expired`: the watchdog saw it) reports: the library's
// codes and messages where it gave any in `status` (a call cut off by the watchdog may return
// success with an empty vector), the timeout line, `limitNote`, and for a call cut off with no
// error a line that says why there are no codes.
FailureDetails DescribeTimeout(const Formatters& formatters, const ISC_STATUS* status, Step step,
                               int timeoutSeconds, const std::string& limitNote, bool expired,
                               const char* call);

// What the step was doing when its time ran out, as one sentence: `call` is the call it made
// then, on the thread `thread` (CurrentThreadId), `library` the library asked for;
// `attachmentOpen` and `canCancel` say whether the call can be aborted (then it is, and the
// sentence says so). For an attach with no attachment yet, the connection that thread's call
// waits on (ReadConnectionState), or that it cannot be told.
std::string LimitNote(Step step, const std::string& call, const std::string& library,
                      bool attachmentOpen, bool canCancel, long thread);

// True when a call of `step` can be aborted at its limit at all: a load and a library's first
// call cannot.
bool CanAbortAtLimit(Step step);

// Marks the step under way in `report` as timed out for good, when it still has not returned
// after its grace: its time now, the timeout line, the note from its limit and, for a call that
// could be aborted, how long past the limit it has gone on.
void MarkOverrun(Report& report, const StepUnderWay& step, int timeoutSeconds, int graceSeconds);

}  // namespace check
