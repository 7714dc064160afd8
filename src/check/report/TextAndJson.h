// The check's report as text for an 80-column terminal or as one JSON object, the live line
// of each step on a terminal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "check/run/CheckRun.h"
#include "check/run/Report.h"

namespace check {

inline constexpr std::size_t TextWidth = 80;

// `value` as the text report shows it, so that nothing in it drives a terminal and every byte
// can be read back: each control byte (below 0x20 but tab, and 0x7f), each of the two bytes of
// a C1 control (U+0080 to U+009F) and each byte that is no part of valid UTF-8 becomes \xNN
// (two lower-case hex digits); a backslash becomes \\ where it would otherwise start one of
// these two forms (before an x or a backslash as shown); every other character stays as it
// is. Read back left to right, \\ is one backslash, \xNN the byte NN, anything else itself.
std::string EscapeValue(std::string_view value);

// Sections for the library, the database (with its health once the info step passed) and the
// steps, then those the diagnosis filled (the connection, the client's settings, the retries and
// the causes), then the result. Every value is shown whole, through EscapeValue, on a line of its
// own beside its label or under its step: none is wrapped, so a line is longer than TextWidth
// only where its value is longer than the room.
// Lists of names (the missing entry points) break only between names.
std::string FormatText(const Report& report);

// One JSON object (with its line end) with the members ok, library, database, health (null
// until the info step passed), steps, retries, diagnosis, diagnosis_ms, connection and
// client_settings, the same whatever happened. Every control character in a string, DEL and the
// C1 controls included, is a \u escape; bytes that are no valid UTF-8 become U+FFFD.
std::string FormatJson(const Report& report);

// The object of FormatJson with "target" first, on one line (JSON Lines), with its line end.
std::string FormatJsonLine(const Report& report, const std::string& target);

// The on-disk structure's version as reports show it ("12.0"); nothing when not answered.
std::optional<std::string> OdsText(const DatabaseFacts& facts);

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

}  // namespace check
