// Writing the plugin's status lines and performance data, and judging thresholds.
#include "check/report/Nagios.h"

#include <array>
#include <charconv>
#include <cmath>

#include "check/report/HealthPlugin.h"
#include "check/report/LineRule.h"
#include "check/run/ExitStatus.h"
#include "check/run/Report.h"

namespace check::monitoring {

namespace {

std::optional<double> ReadNumber(std::string_view text) {
  double value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes no "+"; the guidelines' numbers may carry one.
  if (begin != end && *begin == '+') {
    ++begin;
  }
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
  if (begin == end || error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// `text` for a line of plugin output, by the one line rule: a "|" would start the performance
// data, a line end a new line, and a control byte or one that is no UTF-8 would reach the
// monitoring system's screens and logs as it is.
std::string Plain(const std::string& text) { return CleanText(text, PluginLine); }

std::string Label(const std::string& text) {
  std::string label = "'";
  for (const char c : Plain(text)) {
    label += c;
    if (c == '\'') {
      label += '\'';
    }
  }
  return label + "'";
}

const StepTime* FindStep(const TargetOutcome& outcome, const std::string& name) {
  for (const StepTime& step : outcome.Steps) {
    if (step.Name == name) {
      return &step;
    }
  }
  return nullptr;
}

std::string Seconds(double value) { return FormatFixed(value, 3) + " s"; }

std::string Describe(const TargetOutcome& outcome, const NagiosThresholds& thresholds,
                     PluginState state) {
  std::string text;
  if (outcome.Status != 0) {
    text = outcome.FailedStep
               ? "the " + *outcome.FailedStep + " step " +
                     (outcome.Status == TimeoutStatus ? "ran past the timeout" : "failed")
               : "the check ended with status " + std::to_string(outcome.Status);
    if (outcome.Cause) {
      text += ": " + *outcome.Cause;
    }
    return Plain(text);
  }
  if (outcome.FailedStep) {
    // Passed as alive: the server answered as Firebird, and refused what came after.
    text = "the server answers as Firebird; the ";
    text += *outcome.FailedStep;
    text += " step failed";
    if (outcome.Cause) {
      text += ": " + *outcome.Cause;
    }
    return Plain(text);
  }
  text = "every step passed";
  if (outcome.TotalSeconds) {
    text += " in " + Seconds(*outcome.TotalSeconds);
  }
  if (const StepTime* judged = FindStep(outcome, thresholds.Step); judged && judged->Seconds) {
    text += ", " + judged->Name + " " + Seconds(*judged->Seconds);
  }
  if (state == PluginState::Critical || state == PluginState::Warning) {
    if (const auto passed = FindWorstThreshold(outcome, thresholds)) {
      text += std::string(", past the ") +
              (passed->Level == PluginState::Critical ? "critical" : "warning") + " threshold " +
              passed->Name + "=" + passed->RangeText + " (" + passed->Name + " " +
              passed->ValueText + ")";
    }
  }
  if (outcome.ServerVersion) {
    text += "; server " + *outcome.ServerVersion;
  }
  return Plain(text);
}

std::string PerformanceData(const TargetOutcome& outcome, const NagiosThresholds& thresholds,
                            const std::string& prefix) {
  std::string data;
  const auto add = [&](const std::string& name, double value, const std::string& warning,
                       const std::string& critical) {
    if (!data.empty()) {
      data += ' ';
    }
    data +=
        Label(prefix + name) + "=" + FormatNumber(value) + "s;" + warning + ";" + critical + ";0";
  };
  for (const StepTime& step : outcome.Steps) {
    if (!step.Seconds) {
      continue;
    }
    const bool judged = step.Name == thresholds.Step;
    add(step.Name, *step.Seconds,
        judged && thresholds.Warning ? thresholds.Warning->Text : std::string(),
        judged && thresholds.Critical ? thresholds.Critical->Text : std::string());
  }
  if (outcome.TotalSeconds) {
    add("total", *outcome.TotalSeconds, "", "");
  }
  for (const auto& [name, field] : DescribeHealthData(outcome, thresholds)) {
    if (!data.empty()) {
      data += ' ';
    }
    data += Label(prefix + name) + "=" + field;
  }
  return data;
}

std::string WithData(const std::string& line, const std::string& data) {
  return data.empty() ? line : line + " | " + data;
}

}  // namespace

const char* PluginStateName(PluginState state) {
  switch (state) {
    case PluginState::Ok:
      return "OK";
    case PluginState::Warning:
      return "WARNING";
    case PluginState::Critical:
      return "CRITICAL";
    case PluginState::Unknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

PluginState WorseState(PluginState a, PluginState b) {
  const auto rank = [](PluginState state) {
    switch (state) {
      case PluginState::Ok:
        return 0;
      case PluginState::Unknown:
        return 1;
      case PluginState::Warning:
        return 2;
      case PluginState::Critical:
        return 3;
    }
    return 1;
  };
  return rank(b) > rank(a) ? b : a;
}

std::variant<Range, std::string> ParseRange(std::string_view text) {
  Range range;
  range.Text = std::string(text);
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '@') {
    range.Inside = true;
    rest.remove_prefix(1);
  }
  if (rest.empty()) {
    return std::string("a range may not be empty");
  }
  const auto colon = rest.find(':');
  std::string_view start =
      colon == std::string_view::npos ? std::string_view() : rest.substr(0, colon);
  std::string_view end = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
  if (start == "~") {
    range.Start = -std::numeric_limits<double>::infinity();
  } else if (!start.empty()) {
    const auto value = ReadNumber(start);
    if (!value) {
      return "the start of \"" + std::string(text) + "\" is not a number";
    }
    range.Start = *value;
  }
  if (!end.empty()) {
    const auto value = ReadNumber(end);
    if (!value) {
      return "the end of \"" + std::string(text) + "\" is not a number";
    }
    range.End = *value;
  } else if (colon == std::string_view::npos) {
    return std::string("a range may not be empty");
  }
  if (range.Start > range.End) {
    return "the start of \"" + std::string(text) + "\" is above its end";
  }
  return range;
}

bool Alerts(const Range& range, double value) {
  const bool within = value >= range.Start && value <= range.End;
  return range.Inside ? within : !within;
}

PluginState StateOfStatus(int status) {
  switch (EndingOf(status)) {
    case Ending::Passed:
      return PluginState::Ok;
    case Ending::Failed:
      return PluginState::Critical;
    case Ending::NotChecked:
    case Ending::Stopped:
      break;
  }
  return PluginState::Unknown;
}

std::string UnknownLine(const std::string& message) {
  return "FIREBIRD UNKNOWN - " + Plain(message) + "\n";
}

PluginState StateOf(const TargetOutcome& outcome, const NagiosThresholds& thresholds) {
  if (outcome.Status != PassedStatus) {
    return StateOfStatus(outcome.Status);
  }
  const auto passed = FindWorstThreshold(outcome, thresholds);
  return passed ? passed->Level : PluginState::Ok;
}

std::optional<PassedThreshold> FindWorstThreshold(const TargetOutcome& outcome,
                                                  const NagiosThresholds& thresholds) {
  if (outcome.Status != PassedStatus) {
    return std::nullopt;
  }
  // Each threshold that alerts, the attach's first, at one level.
  const auto at = [&](PluginState level) -> std::optional<PassedThreshold> {
    const bool critical = level == PluginState::Critical;
    const StepTime* judged = FindStep(outcome, thresholds.Step);
    const std::optional<Range>& attach = critical ? thresholds.Critical : thresholds.Warning;
    if (judged != nullptr && judged->Seconds && attach && Alerts(*attach, *judged->Seconds)) {
      return PassedThreshold{level, judged->Name, attach->Text, Seconds(*judged->Seconds)};
    }
    for (const HealthThreshold& health : thresholds.Health) {
      const std::optional<Range>& range = critical ? health.Critical : health.Warning;
      const std::optional<std::int64_t> value = HealthValue(outcome, health.Name);
      if (range && value && Alerts(*range, static_cast<double>(*value))) {
        return PassedThreshold{level, health.Name, range->Text, std::to_string(*value)};
      }
    }
    return std::nullopt;
  };
  if (auto critical = at(PluginState::Critical)) {
    return critical;
  }
  return at(PluginState::Warning);
}

int NagiosExitStatus(const std::vector<TargetOutcome>& outcomes,
                     const NagiosThresholds& thresholds) {
  if (outcomes.empty()) {
    return PluginExitStatus(PluginState::Unknown);
  }
  PluginState worst = PluginState::Ok;
  for (const TargetOutcome& outcome : outcomes) {
    worst = WorseState(worst, StateOf(outcome, thresholds));
  }
  return PluginExitStatus(worst);
}

std::string FormatNagios(const std::vector<TargetOutcome>& outcomes,
                         const NagiosThresholds& thresholds, std::optional<double> runSeconds) {
  NagiosStream stream(thresholds);
  for (const TargetOutcome& outcome : outcomes) {
    stream.Add(outcome);
  }
  std::string out;
  stream.Finish(runSeconds, [&out](std::string_view text) { out += text; });
  return out;
}

NagiosStream::NagiosStream(NagiosThresholds thresholds) : thresholds_(std::move(thresholds)) {}

void NagiosStream::Add(const TargetOutcome& outcome) {
  const PluginState state = StateOf(outcome, thresholds_);
  ++counts_[static_cast<std::size_t>(state)];
  std::string described = Describe(outcome, thresholds_, state);
  // The first target of the worst state is the one the first line names.
  if (count_ == 0 || WorseState(worst_, state) != worst_) {
    worst_ = state;
    worstText_ = Plain(outcome.Target) + ": " + described;
  }
  if (count_ == 0) {
    first_ = outcome;
  }
  ++count_;
  if (!lastLine_.empty()) {
    lastLine_ += '\n';
    lines_.Append(lastLine_);
  }
  lastLine_ = std::string(PluginStateName(state)) + " - " + Plain(outcome.Target) + ": " +
              std::move(described);
  if (std::string data = PerformanceData(outcome, thresholds_, outcome.Target + " ");
      !data.empty()) {
    if (!firstData_) {
      firstData_ = std::move(data);
    } else {
      data += '\n';
      data_.Append(data);
    }
  }
}

void NagiosStream::Finish(std::optional<double> runSeconds,
                          const std::function<void(std::string_view)>& write) {
  if (count_ == 0) {
    write(UnknownLine("no target was checked"));
    return;
  }
  if (count_ == 1) {
    const PluginState state = StateOf(*first_, thresholds_);
    write(WithData(std::string("FIREBIRD ") + PluginStateName(state) + " - " +
                       Plain(first_->Target) + ": " + Describe(*first_, thresholds_, state),
                   PerformanceData(*first_, thresholds_, "")) +
          "\n");
    return;
  }
  std::string out = std::string("FIREBIRD ") + PluginStateName(worst_) + " - " +
                    std::to_string(count_) + " targets: ";
  const PluginState order[] = {PluginState::Critical, PluginState::Warning, PluginState::Unknown,
                               PluginState::Ok};
  for (const PluginState state : order) {
    out += std::to_string(counts_[static_cast<std::size_t>(state)]) + " " + PluginStateName(state) +
           (state == PluginState::Ok ? "" : ", ");
  }
  out += "; worst " + worstText_;
  write(WithData(out, runSeconds ? "'total'=" + FormatNumber(*runSeconds) + "s;;;0" : "") + "\n");
  lines_.ReadBack(write);
  write((firstData_ ? WithData(lastLine_, *firstData_) : lastLine_) + "\n");
  data_.ReadBack(write);
}

int NagiosStream::ExitStatus() const {
  return PluginExitStatus(count_ == 0 ? PluginState::Unknown : worst_);
}

}  // namespace check::monitoring
