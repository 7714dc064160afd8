// Writing the health table's facts as text lines and as JSON members.
#include "check/report/HealthForms.h"

#include "check/report/HealthTable.h"

namespace check {

using monitoring::HealthRow;
using monitoring::HealthUnit;

// Each row's Value works the fact out from `facts`, and the row's Unit then picks the wording, so
// a row added to the table shows up here without a change.
std::vector<std::pair<std::string, std::string>> DescribeHealthLines(const HealthFacts& facts) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const HealthRow& row : monitoring::HealthTable()) {
    const std::optional<std::int64_t> value = row.Value(facts);
    std::string text;
    if (!value) {
      // The attachments row gets its own words only when UserNamesSeen is above 0; otherwise,
      // being a Count, it falls through to "not answered".
      text = std::string_view(row.Key) == "attachments" && facts.UserNamesSeen > 0
                 ? "not known (only an administrator's login sees every attachment)"
             : row.Unit == monitoring::HealthUnit::State
                 ? "not known (only an administrator's login reads the header page)"
                 : "not answered";
    } else if (row.Unit == HealthUnit::Flag) {
      text = *value != 0 ? "yes" : "no";
    } else if (row.Unit == HealthUnit::Bytes) {
      text = std::to_string(*value) + " bytes";
    } else if (const char* name = monitoring::HealthStateName(row, *value)) {
      text = name;
    } else {
      // Plain numbers end here, and so does a state code without a name: a backup code of 3 is
      // printed as "3".
      text = std::to_string(*value);
    }
    lines.emplace_back(row.Text, std::move(text));
  }
  return lines;
}

nlohmann::ordered_json DescribeHealthJson(const HealthFacts& facts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const HealthRow& row : monitoring::HealthTable()) {
    const std::optional<std::int64_t> value = row.Value(facts);
    if (!value) {
      out[row.Key] = nullptr;
    } else if (row.Unit == HealthUnit::Flag) {
      out[row.Key] = *value != 0;
    } else if (row.Unit == HealthUnit::State) {
      const char* name = monitoring::HealthStateName(row, *value);
      // Unlike the text form, which falls back to the number, a code without a name becomes null,
      // so a reader finds only names or null here.
      out[row.Key] = name != nullptr ? nlohmann::ordered_json(name) : nullptr;
    } else {
      out[row.Key] = *value;
    }
  }
  return out;
}

}  // namespace check
