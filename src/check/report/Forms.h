// Every output form behind one table: what each writes as a target ends and after the last,
// and the order its targets are handed on in. The one place the choice of --format is read.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/program/JobRunner.h"
#include "check/report/Nagios.h"
#include "check/report/Outcome.h"
#include "check/report/ScratchText.h"
#include "check/run/CheckRun.h"
#include "check/run/Report.h"

namespace check {

// What a form's closing output needs besides the targets' outcomes.
struct ClosingFacts {
  bool Several = false;  // a stream of several targets (HasSeveralTargets)
  monitoring::NagiosThresholds Thresholds;
  std::optional<double> RunSeconds;  // the whole run's time
};

// Where a closing output goes, in pieces, in order.
using ClosingWrite = std::function<void(std::string_view text)>;

// What a form keeps of its targets as they end, for its closing output: the run hands each
// target's outcome on as it is written, and the closing output is written from what was kept.
// Neither call raises anything but std::bad_alloc.
class ClosingStream {
 public:
  virtual ~ClosingStream() = default;
  // One target's outcome, in the order of the writing.
  virtual void Add(const monitoring::TargetOutcome& outcome) = 0;
  // Writes the closing output of what was added through `write`; called once, at the end.
  virtual void Finish(const ClosingFacts& facts, const ClosingWrite& write) = 0;
};

// Hands outcomes that end in any order on to a ClosingStream in the targets' order (by the
// index each was pulled at, from 0), so that the closing output of a form that writes as
// targets end is in the order the targets were given. Holds the outcomes that ended before an
// earlier target: in a run where none is stuck, fewer than --jobs; a target that runs to its
// deadline holds those that end meanwhile.
class OutcomesInOrder {
 public:
  explicit OutcomesInOrder(ClosingStream& to) : to_(to) {}
  void Add(std::size_t index, monitoring::TargetOutcome outcome);

 private:
  ClosingStream& to_;
  std::size_t next_ = 0;
  std::map<std::size_t, monitoring::TargetOutcome> early_;
};

// One output form. Each function returns the text to write (possibly empty) and raises
// nothing but std::bad_alloc.
struct OutputForm {
  OutputFormat Format;
  const char* Name;  // as --format names it
  // As a target ends: its report (text, a JSON object, or with `several` a JSON line labelled
  // `label`), nothing for the forms written at the end. `index` is its place in the writing.
  std::string (*OnTarget)(const Report& report, const std::string& label, std::size_t index,
                          bool several);
  // After the last target: the summary table, the plugin's lines, the exposition.
  std::string (*Closing)(const std::vector<monitoring::TargetOutcome>& outcomes,
                         const ClosingFacts& facts);
  // The same closing output, kept as targets end: a form's targets are handed to it one by one
  // and nothing of a target is held in memory once added (text and Nagios keep their lines,
  // Prometheus its samples, in ScratchText files). `facts` as at the run's start.
  std::unique_ptr<ClosingStream> (*StartClosing)(const ClosingFacts& facts);
  // Text in the targets' order; the others as targets end.
  fleet::HandOrder Order;
  // The form of a single interactive run's one report (text, JSON): ProgramEnd writes it.
  bool Interactive;
  // A monitoring plugin's form (Nagios): its exit status is the plugin state's, a run that
  // checks nothing writes UnknownLine, and --timeout bounds the whole run.
  bool Plugin;
  // Each target is one series keyed by its name (Prometheus, where two samples of one series
  // are an error for every scrape): a target given twice is refused as a fault of the list.
  bool OneSeriesPerTarget;
};

// The form of `format`, from the one table.
const OutputForm& FormOf(OutputFormat format);

// The form that --format names `name`; nothing for a name no form has.
const OutputForm* FormNamed(std::string_view name);

// Every form's name, in the table's order, for --format's choices.
std::vector<std::string> FormNames();

// The summary table of the text form: one line per target with the target, the result, the
// server version, the attach time and the first cause, in columns under a heading.
std::string FormatSummary(const std::vector<monitoring::TargetOutcome>& outcomes);

// The same table kept as targets are added, for a run of any length: each target's row goes to
// a ScratchText as one line of cells parted by tabs (the cells are cleaned as fields, so hold
// none), and only the columns' widths are kept in memory; WriteTable writes what FormatSummary
// returns for the same outcomes.
class SummaryTable {
 public:
  void Add(const monitoring::TargetOutcome& outcome);
  void WriteTable(const ClosingWrite& write);

 private:
  std::array<std::size_t, 5> widths_{};
  monitoring::ScratchText rows_;
};

}  // namespace check
