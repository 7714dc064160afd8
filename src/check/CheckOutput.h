// The check's report as text for an 80-column terminal or as one JSON object, the live line
// of each step on a terminal, and the end of a program whose call overran.
#pragma once

#include <cstdio>
#include <string>

#include "check/CheckReport.h"
#include "check/CheckRun.h"
#include "check/ProgramEnd.h"

namespace check {

inline constexpr std::size_t TextWidth = 80;

// Sections for the library, the database and the steps, then the result; no line is longer
// than TextWidth unless a single word is.
std::string FormatText(const Report& report);

// One JSON object (with its line end) with the members ok, library, database and steps.
std::string FormatJson(const Report& report);

// The text of `report` as the options ask for it.
std::string FormatReport(const Report& report, bool json);

// Shows each step on a live line of `out` as it starts, and ends the line with its result and
// time. Meant for a terminal.
class LiveLines : public Progress {
 public:
  explicit LiveLines(std::FILE* out) : out_(out) {}
  void StepStarted(Step step) override;
  void StepEnded(const StepResult& result) override;

 private:
  std::FILE* out_;
};

// Shows nothing while the steps run.
class Quiet : public Progress {
 public:
  void StepStarted(Step) override {}
  void StepEnded(const StepResult&) override {}
};

// The live line of a step as the program ends while it runs: a carriage return, then the
// step's line with its status and time, then the line end.
std::string EndOfLiveLine(const StepResult& step);

// Ends the program while a call overran its step, through `end` (ProgramEnd::Leave): the
// report, a line naming the step on the standard error, and TimeoutStatus (or
// UnwrittenReportStatus), running no exit handler (the library's threads may be stuck with it).
[[noreturn]] void EndOverrunningProgram(ProgramEnd& end, const Report& report, Step step);

}  // namespace check
