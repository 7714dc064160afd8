// The health table's facts as performance data, with the units the guidelines name.
#include "check/report/HealthPlugin.h"

#include <algorithm>

#include "check/report/HealthTable.h"

namespace check::monitoring {

namespace {

// The guidelines' units of measure: bytes "B", a continuous counter "c", none for a count.
const char* UnitOfMeasure(HealthUnit unit) {
  switch (unit) {
    case HealthUnit::Bytes:
      return "B";
    case HealthUnit::PageCounter:
      return "c";
    case HealthUnit::Count:
    case HealthUnit::Flag:
    case HealthUnit::State:
      return "";
  }
  return "";
}

}  // namespace

std::optional<std::int64_t> HealthValue(const TargetOutcome& outcome, const std::string& name) {
  const HealthRow* row = FindHealthRow(name);
  if (row == nullptr || !outcome.Health) {
    return std::nullopt;
  }
  return row->Value(*outcome.Health);
}

std::vector<std::pair<std::string, std::string>> DescribeHealthData(
    const TargetOutcome& outcome, const NagiosThresholds& thresholds) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!outcome.Health) {
    return fields;
  }
  for (const HealthRow& row : HealthTable()) {
    const std::optional<std::int64_t> value = row.Value(*outcome.Health);
    if (!value) {
      continue;
    }
    const auto named =
        std::find_if(thresholds.Health.begin(), thresholds.Health.end(),
                     [&row](const HealthThreshold& one) { return one.Name == row.Key; });
    std::string warning;
    std::string critical;
    if (named != thresholds.Health.end()) {
      warning = named->Warning ? named->Warning->Text : "";
      critical = named->Critical ? named->Critical->Text : "";
    }
    // A gap may be negative for a moment (counters read one after another); it has no minimum.
    const bool counted = row.Unit != HealthUnit::Count || *value >= 0;
    fields.emplace_back(row.Key, std::to_string(*value) + UnitOfMeasure(row.Unit) + ";" + warning +
                                     ";" + critical + ";" + (counted ? "0" : ""));
  }
  return fields;
}

}  // namespace check::monitoring
