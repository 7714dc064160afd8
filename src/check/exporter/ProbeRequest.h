// What a probe request may ask: the targets that the targets list allows, and the time a probe
// is given from Prometheus's scrape timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "check/inputs/Targets.h"

namespace check::exporter {

// The targets one exporter may probe, read whole from the targets list at start and keyed by
// the name a probe gives as `target`: the database, or "USER@DATABASE" when its line names a
// user (TargetLabel). No other name is ever checked: a prober that attaches wherever a URL
// says is an open relay.
class ProbeTargets {
 public:
  // Reads `source` to its end. Refused, with a sentence: a list the reader refuses, a list
  // with no target, a name given twice (two lines would be one series).
  static std::variant<ProbeTargets, std::string> Read(fleet::TargetSource& source);

  // The target named `name` exactly; nothing for any other name.
  const fleet::Target* Find(std::string_view name) const;
  std::size_t Size() const { return targets_.size(); }

 private:
  std::map<std::string, fleet::Target, std::less<>> targets_;
};

// The header in which Prometheus sends each scrape's timeout, in seconds (a decimal number).
inline constexpr const char* ScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";

// What is kept back from the scrape timeout so that the answer is on its way before Prometheus
// gives up on it.
inline constexpr std::chrono::milliseconds ScrapeTimeoutMargin{500};

// The least time a probe is given, whatever the header says.
inline constexpr std::chrono::milliseconds LeastProbeTime{500};

// How long one probe may take: its answer is sent by then with what is known.
struct ProbeBudget {
  std::chrono::milliseconds Answer{0};  // from the request's arrival to its answer
  int StepTimeoutSeconds = 1;           // each step's --timeout within it, at least 1
};

// The budget of a probe whose request carried `scrapeTimeout` (the header's text; nothing when
// it was not sent), capped by `timeoutSeconds` (--timeout): the header's seconds less
// ScrapeTimeoutMargin, at least LeastProbeTime, at most the cap. A header that is no positive
// decimal number counts as not sent.
ProbeBudget BudgetOf(std::optional<std::string_view> scrapeTimeout, int timeoutSeconds);

}  // namespace check::exporter
