// The list of every series: the fixed ones, then the health table's.
#include "check/report/PrometheusSeries.h"

#include "check/report/HealthTable.h"

namespace check::monitoring {

// Joins the fixed series and the health table's rows into one list, which name lookups then
// search, and gives each type its exposition word.
const char* SeriesTypeName(SeriesType type) {
  return type == SeriesType::Counter ? "counter" : "gauge";
}

std::vector<SeriesDescription> DescribeAllSeries() {
  std::vector<SeriesDescription> all = {series::Up, series::CheckDuration, series::StepDuration,
                                        series::Info, series::CheckStatus};
  for (const HealthRow& row : HealthTable()) {
    all.push_back(row.Series);
  }
  return all;
}

// Builds the list anew for the search and returns a copy, as the list ends with the call.
std::optional<SeriesDescription> FindSeries(std::string_view name) {
  for (const SeriesDescription& one : DescribeAllSeries()) {
    if (name == one.Name) {
      return one;
    }
  }
  return std::nullopt;
}

}  // namespace check::monitoring
