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

using Row = std::array<std::string_view, 5>;
constexpr std::array<std::string_view, 5> SummaryHeading = {"Target", "Result", "Server version",
                                                            "Attach", "First cause"};

// One line of the table, each cell padded to its column's width, and its line end.
void WriteSummaryRow(const Row& row, const std::array<std::size_t, 5>& widths,
                     const ClosingWrite& write) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    if (i + 1 < row.size()) {
      line.resize(line.size() + widths[i] - row[i].size() + 2, ' ');
    }
  }
  line += '\n';
  write(line);
}

// The text form's closing output: the summary table after a stream of several targets.
class SummaryClosing : public ClosingStream {
 public:
  void Add(const TargetOutcome& outcome) override { table_.Add(outcome); }
  void Finish(const ClosingFacts& facts, const ClosingWrite& write) override {
    if (facts.Several) {
      write("\n");
      table_.WriteTable(write);
    }
  }

 private:
  SummaryTable table_;
};

// JSON writes each target as it ends and nothing after the last.
class NoClosingStream : public ClosingStream {
 public:
  void Add(const TargetOutcome&) override {}
  void Finish(const ClosingFacts&, const ClosingWrite&) override {}
};

class NagiosClosing : public ClosingStream {
 public:
  explicit NagiosClosing(const ClosingFacts& facts) : stream_(facts.Thresholds) {}
  void Add(const TargetOutcome& outcome) override { stream_.Add(outcome); }
  void Finish(const ClosingFacts& facts, const ClosingWrite& write) override {
    stream_.Finish(facts.RunSeconds, write);
  }

 private:
  monitoring::NagiosStream stream_;
};

class PrometheusClosing : public ClosingStream {
 public:
  void Add(const TargetOutcome& outcome) override { stream_.Add(outcome); }
  void Finish(const ClosingFacts&, const ClosingWrite& write) override { stream_.Finish(write); }

 private:
  monitoring::PrometheusStream stream_;
};

std::unique_ptr<ClosingStream> StartSummary(const ClosingFacts&) {
  return std::make_unique<SummaryClosing>();
}
std::unique_ptr<ClosingStream> StartNoClosing(const ClosingFacts&) {
  return std::make_unique<NoClosingStream>();
}
std::unique_ptr<ClosingStream> StartNagios(const ClosingFacts& facts) {
  return std::make_unique<NagiosClosing>(facts);
}
std::unique_ptr<ClosingStream> StartPrometheus(const ClosingFacts&) {
  return std::make_unique<PrometheusClosing>();
}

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

std::string NagiosLines(const std::vector<TargetOutcome>& outcomes, const ClosingFacts& facts) {
  return monitoring::FormatNagios(outcomes, facts.Thresholds, facts.RunSeconds);
}

std::string PrometheusExposition(const std::vector<TargetOutcome>& outcomes, const ClosingFacts&) {
  return monitoring::FormatPrometheus(outcomes);
}

constexpr std::array<OutputForm, 4> Forms = {{
    {OutputFormat::Text, "text", TextOnTarget, TextClosing, StartSummary, fleet::HandOrder::AsGiven,
     true, false, false},
    {OutputFormat::Json, "json", JsonOnTarget, NoClosing, StartNoClosing, fleet::HandOrder::AsEnded,
     true, false, false},
    {OutputFormat::Nagios, "nagios", AtTheEnd, NagiosLines, StartNagios, fleet::HandOrder::AsEnded,
     false, true, false},
    {OutputFormat::Prometheus, "prometheus", AtTheEnd, PrometheusExposition, StartPrometheus,
     fleet::HandOrder::AsEnded, false, false, true},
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

void OutcomesInOrder::Add(std::size_t index, TargetOutcome outcome) {
  if (index != next_) {
    early_.emplace(index, std::move(outcome));
    return;
  }
  to_.Add(outcome);
  ++next_;
  for (auto first = early_.begin(); first != early_.end() && first->first == next_;
       first = early_.begin()) {
    to_.Add(first->second);
    early_.erase(first);
    ++next_;
  }
}

void SummaryTable::Add(const TargetOutcome& outcome) {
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
  // A tab in a cell would break the columns: cells are cleaned as fields, so that a tab can
  // part them in the kept line.
  const std::array<std::string, 5> cells = {
      CleanText(outcome.Target, FieldLine), result,
      CleanText(outcome.ServerVersion.value_or("-"), FieldLine), attach,
      CleanText(outcome.Cause.value_or("-"), FieldLine)};
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    widths_[i] = std::max(widths_[i], cells[i].size());
    line += cells[i];
    line += i + 1 < cells.size() ? '\t' : '\n';
  }
  rows_.Append(line);
}

void SummaryTable::WriteTable(const ClosingWrite& write) {
  std::array<std::size_t, 5> widths = widths_;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    widths[i] = std::max(widths[i], SummaryHeading[i].size());
  }
  write("Summary\n");
  WriteSummaryRow(SummaryHeading, widths, write);
  // The kept lines come back in pieces that may end inside a line.
  std::string partial;
  const auto writeLine = [&](std::string_view line) {
    Row row;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t tab = i + 1 < row.size() ? line.find('\t') : std::string_view::npos;
      row[i] = line.substr(0, tab);
      line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    }
    WriteSummaryRow(row, widths, write);
  };
  rows_.ReadBack([&](std::string_view piece) {
    for (std::size_t end = piece.find('\n'); end != std::string_view::npos;
         end = piece.find('\n')) {
      if (partial.empty()) {
        writeLine(piece.substr(0, end));
      } else {
        partial += piece.substr(0, end);
        writeLine(partial);
        partial.clear();
      }
      piece.remove_prefix(end + 1);
    }
    partial += piece;
  });
}

std::string FormatSummary(const std::vector<TargetOutcome>& outcomes) {
  SummaryTable table;
  for (const TargetOutcome& outcome : outcomes) {
    table.Add(outcome);
  }
  std::string out;
  table.WriteTable([&out](std::string_view text) { out += text; });
  return out;
}

}  // namespace check
