// The check as a Prometheus source: the text exposition format, for node_exporter's textfile
// collector or any reader of that format.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/report/Outcome.h"
#include "check/report/ScratchText.h"

namespace check::monitoring {

// The metric families written, each with HELP and TYPE (all gauges), each family's samples
// together and in the targets' order:
//   ibapicheck_up{target}                         1 when every step passed, else 0
//   ibapicheck_duration_seconds{target}           the whole check of the target (when known)
//   ibapicheck_step_duration_seconds{target,step} each step that ran
//   ibapicheck_info{target,server_version,ods,route,encrypted} 1   ("" where not known;
//                                                 encrypted "true" or "false")
//   ibapicheck_result{target,status,cause} 1      the check's exit status and first cause
// Label values are first cleaned by the one line rule (LabelValue: every control byte but the
// line feed, and each byte that is no UTF-8, as \xNN), then escaped as the format asks (\\,
// \", \n). Numbers are in the C locale whatever the environment's. Two outcomes of the same
// target give the same series: the caller names targets apart. Ends with a line end.
std::string FormatPrometheus(const std::vector<TargetOutcome>& outcomes);

// The same exposition written as targets end, for a run of any length: each family's samples
// of a target are appended to a ScratchText of the family's own as the target is added, and
// Finish writes the families in order, each under its HELP and TYPE, through `write`. Holds
// nothing of a target in memory once it is added.
class PrometheusStream {
 public:
  static constexpr std::size_t FamilyCount = 5;
  void Add(const TargetOutcome& outcome);
  void Finish(const std::function<void(std::string_view)>& write);

 private:
  std::array<ScratchText, FamilyCount> families_;
};

// `value` as a label value between double quotes: backslash, double quote and line feed
// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string EscapeLabelValue(const std::string& value);

}  // namespace check::monitoring
