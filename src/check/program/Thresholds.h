// The plugin's thresholds by name (--warning NAME=RANGE, --critical NAME=RANGE): the names
// known, and the reading of one option's text.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "check/report/Nagios.h"

namespace check {

// Every name a threshold may judge: the attach's time in seconds, then the health table's facts
// by their keys (the gaps in transactions, the size and memory in bytes, the attachments).
inline constexpr std::array<const char*, 7> ThresholdNames = {
    "attach", "oat_gap", "sweep_gap", "next_gap", "size", "attachments", "memory"};

// "attach, oat_gap, ...", for help and refusals.
std::string ThresholdNamesText();

struct NamedRange {
  std::string Name;
  monitoring::Range Range;
};

// Reads "NAME=RANGE", or a bare RANGE as the attach's; refused, with a phrase for the option's
// message, for an unknown NAME (the phrase lists the known ones) or a range that does not read.
std::variant<NamedRange, std::string> ReadThreshold(std::string_view text);

// Puts `range` into `thresholds` at `level` (Warning or Critical); refused, with a phrase, when
// that name has a range at that level already.
std::optional<std::string> AddThreshold(monitoring::NagiosThresholds& thresholds,
                                        monitoring::PluginState level, NamedRange range);

}  // namespace check
