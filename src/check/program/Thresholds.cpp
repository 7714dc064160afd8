// Reading named thresholds: the name before "=", the range after it.
#include "check/program/Thresholds.h"

#include <algorithm>

namespace check {

std::string ThresholdNamesText() {
  std::string text;
  for (const char* name : ThresholdNames) {
    if (!text.empty()) {
      text += ", ";
    }
    text += name;
  }
  return text;
}

std::variant<NamedRange, std::string> ReadThreshold(std::string_view text) {
  std::string_view name = "attach";
  std::string_view range = text;
  // A range never holds "=", so the first one ends a name.
  if (const auto equals = text.find('='); equals != std::string_view::npos) {
    name = text.substr(0, equals);
    range = text.substr(equals + 1);
  }
  const bool known = std::any_of(ThresholdNames.begin(), ThresholdNames.end(),
                                 [name](const char* one) { return name == one; });
  if (!known) {
    return "unknown threshold \"" + std::string(name) + "\"; the known ones are " +
           ThresholdNamesText();
  }
  auto read = monitoring::ParseRange(range);
  if (const std::string* refusal = std::get_if<std::string>(&read)) {
    return std::string(name) + ": " + *refusal;
  }
  return NamedRange{std::string(name), std::move(std::get<monitoring::Range>(read))};
}

std::optional<std::string> AddThreshold(monitoring::NagiosThresholds& thresholds,
                                        monitoring::PluginState level, NamedRange range) {
  const bool warning = level == monitoring::PluginState::Warning;
  if (range.Name == "attach") {
    std::optional<monitoring::Range>& into = warning ? thresholds.Warning : thresholds.Critical;
    if (into) {
      return std::string("attach is given twice");
    }
    into = std::move(range.Range);
    return std::nullopt;
  }
  auto found = std::find_if(
      thresholds.Health.begin(), thresholds.Health.end(),
      [&range](const monitoring::HealthThreshold& one) { return one.Name == range.Name; });
  if (found == thresholds.Health.end()) {
    thresholds.Health.push_back({range.Name, std::nullopt, std::nullopt});
    found = thresholds.Health.end() - 1;
  }
  std::optional<monitoring::Range>& into = warning ? found->Warning : found->Critical;
  if (into) {
    return range.Name + " is given twice";
  }
  into = std::move(range.Range);
  return std::nullopt;
}

}  // namespace check
