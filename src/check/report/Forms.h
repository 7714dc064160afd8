// Every output form behind one table: what each writes as a target ends and after the last,
// and the order its targets are handed on in. The one place the choice of --format is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/program/JobRunner.h"
#include "check/report/Nagios.h"
#include "check/report/Outcome.h"
#include "check/run/CheckRun.h"
#include "check/run/Report.h"

namespace check {

// What a form's closing output needs besides the targets' outcomes.
struct ClosingFacts {
  bool Several = false;  // a stream of several targets (HasSeveralTargets)
  monitoring::NagiosThresholds Thresholds;
  std::optional<double> RunSeconds;  // the whole run's time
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

}  // namespace check
