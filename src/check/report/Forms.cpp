// The table of output forms: text, JSON and JSON Lines, Nagios and Prometheus.
#include "check/report/Forms.h"

#include <algorithm>
#include <array>

#include "check/report/LineRule.h"
#include "check/report/Prometheus.h"
#include "check/report/TextAndJson.h"

namespace check {

namespace {

using monitoring::TargetOutcome;

std::string TextOnTarget(const Report& report, const std::string&, std::size_t index, bool) {
  // Appended, not a literal plus a string: GCC 12 at -O3 warns falsely on that (-Wrestrict).
  std::string text = index > 0 ? "\n" : "";
  text += FormatText(report);
  return text;
}

std::string JsonOnTarget(const Report& report, const std::string& label, std::size_t,
                         bool several) {
  return several ? FormatJsonLine(report, label) : FormatJson(report);
}

std::string AtTheEnd(const Report&, const std::string&, std::size_t, bool) { return {}; }

std::string TextClosing(const std::vector<TargetOutcome>& outcomes, const ClosingFacts& facts) {
  if (!facts.Several) {
    return {};
  }
  std::string text = "\n";
  text += FormatSummary(outcomes);
  return text;
}

std::string NoClosing(const std::vector<TargetOutcome>&, const ClosingFacts&) { return {}; }

std::string NagiosClosing(const std::vector<TargetOutcome>& outcomes, const ClosingFacts& facts) {
  return monitoring::FormatNagios(outcomes, facts.Thresholds, facts.RunSeconds);
}

std::string PrometheusClosing(const std::vector<TargetOutcome>& outcomes, const ClosingFacts&) {
  return monitoring::FormatPrometheus(outcomes);
}

constexpr std::array<OutputForm, 4> Forms = {{
    {OutputFormat::Text, "text", TextOnTarget, TextClosing, fleet::HandOrder::AsGiven, true, false,
     false},
    {OutputFormat::Json, "json", JsonOnTarget, NoClosing, fleet::HandOrder::AsEnded, true, false,
     false},
    {OutputFormat::Nagios, "nagios", AtTheEnd, NagiosClosing, fleet::HandOrder::AsEnded, false,
     true, false},
    {OutputFormat::Prometheus, "prometheus", AtTheEnd, PrometheusClosing, fleet::HandOrder::AsEnded,
     false, false, true},
}};

}  // namespace

const OutputForm& FormOf(OutputFormat format) {
  const auto found = std::find_if(Forms.begin(), Forms.end(), [format](const OutputForm& form) {
    return form.Format == format;
  });
  return found != Forms.end() ? *found : Forms.front();
}

const OutputForm* FormNamed(std::string_view name) {
  const auto found = std::find_if(Forms.begin(), Forms.end(),
                                  [name](const OutputForm& form) { return name == form.Name; });
  return found != Forms.end() ? &*found : nullptr;
}

std::vector<std::string> FormNames() {
  std::vector<std::string> names;
  for (const OutputForm& form : Forms) {
    names.emplace_back(form.Name);
  }
  return names;
}

std::string FormatSummary(const std::vector<TargetOutcome>& outcomes) {
  using Row = std::array<std::string, 5>;
  std::vector<Row> rows = {Row{"Target", "Result", "Server version", "Attach", "First cause"}};
  for (const TargetOutcome& outcome : outcomes) {
    std::string result = "passed";
    if (outcome.Status >= SignalStatusBase) {
      result = "interrupted";
    } else if (outcome.Status != PassedStatus) {
      result = outcome.FailedStep.value_or("?");
      result += outcome.Status == TimeoutStatus ? " timed out" : " failed";
    }
    std::string attach = "-";
    for (const monitoring::StepTime& step : outcome.Steps) {
      if (step.Name == StepName(Step::Attach) && step.Seconds) {
        attach = monitoring::FormatFixed(*step.Seconds, 3) + " s";
      }
    }
    // A tab in a cell would break the columns: cells are cleaned as fields.
    rows.push_back(Row{CleanText(outcome.Target, FieldLine), result,
                       CleanText(outcome.ServerVersion.value_or("-"), FieldLine), attach,
                       CleanText(outcome.Cause.value_or("-"), FieldLine)});
  }
  std::array<std::size_t, 5> widths = {};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string out = "Summary\n";
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) {
        line.resize(line.size() + widths[i] - row[i].size() + 2, ' ');
      }
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace check
