// The check's report as text for an 80-column terminal or as one JSON object, the live line
// of each step on a terminal, and the end of a program whose call overran.
#pragma once

#include <cstdio>
#include <string>

#include "check/CheckReport.h"
#include "check/CheckRun.h"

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

// Ends the program while a call overran its step: ends a live line when there is one, writes
// the report (JSON when `json`) to the standard output and a line naming the step to the
// standard error, and leaves at once with TimeoutStatus, running no exit handler (the
// library's threads may be stuck with it).
[[noreturn]] void EndOverrunningProgram(const Report& report, Step step, bool json, bool live);

}  // namespace check
