// The names of every Prometheus series the check writes, with type, unit and labels: the one
// table that the exposition, the exporter and README's series list take them from.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace check::monitoring {

enum class SeriesType { Gauge, Counter };

// "gauge" or "counter", as the exposition's TYPE line writes it.
const char* SeriesTypeName(SeriesType type);

struct SeriesDescription {
  const char* Name;  // "firebird_up"; a counter's ends in "_total"
  SeriesType Type;
  const char* Unit;     // the base unit, "seconds" or "bytes"; "" for a count or a state
  const char* Labels;   // the labels besides `target`, comma-separated; "" for none
  const char* Help;     // the HELP line's text
  const char* Renamed;  // the name the series had before, for README; nullptr for a new one
};

// The series of every check, named as the exporter guidelines ask: the domain's prefix, base
// units in the name, `_total` only on counters.
namespace series {
inline constexpr SeriesDescription Up{
    "firebird_up",
    SeriesType::Gauge,
    "",
    "",
    "Whether every step of the check of the target passed (1) or not (0).",
    "ibapicheck_up"};
inline constexpr SeriesDescription CheckDuration{"firebird_check_duration_seconds",
                                                 SeriesType::Gauge,
                                                 "seconds",
                                                 "",
                                                 "How long the whole check of the target took.",
                                                 "ibapicheck_duration_seconds"};
inline constexpr SeriesDescription StepDuration{"firebird_step_duration_seconds",
                                                SeriesType::Gauge,
                                                "seconds",
                                                "step",
                                                "How long each step of the check that ran took.",
                                                "ibapicheck_step_duration_seconds"};
inline constexpr SeriesDescription Info{
    "firebird_info",
    SeriesType::Gauge,
    "",
    "server_version,ods,route,encrypted",
    "What the server said about itself and how it was reached (1); written only where any of it "
    "is known, empty labels where a part is not.",
    "ibapicheck_info"};
inline constexpr SeriesDescription CheckStatus{
    "firebird_check_status",
    SeriesType::Gauge,
    "",
    "cause,step",
    "The exit status of the check of the target (0 passed), with the first cause's ID and the "
    "step that failed (empty when none).",
    "ibapicheck_result"};
}  // namespace series

// Every series, in the order the exposition writes them: the fixed ones above, then the health
// series of the health table.
std::vector<SeriesDescription> DescribeAllSeries();

// The series named `name`; nothing for a name no series has.
std::optional<SeriesDescription> FindSeries(std::string_view name);

}  // namespace check::monitoring
