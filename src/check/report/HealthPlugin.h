// A database's health in the plugin's output: each fact's performance data and its value for
// the thresholds, from the health table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/report/Nagios.h"
#include "check/report/Outcome.h"

namespace check::monitoring {

// The value of the health fact keyed `name` for `outcome`; nothing where its info step did not
// pass or the engine did not answer the items it needs.
std::optional<std::int64_t> HealthValue(const TargetOutcome& outcome, const std::string& name);

// One field of performance data for each health fact answered, in the table's order: its key
// (the label, unquoted) and "value[UOM];warn;crit;min" with the thresholds of that name.
std::vector<std::pair<std::string, std::string>> DescribeHealthData(
    const TargetOutcome& outcome, const NagiosThresholds& thresholds);

}  // namespace check::monitoring
