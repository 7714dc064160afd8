// The check as a Prometheus source: the text exposition format, for node_exporter's textfile
// collector or any reader of that format.
#pragma once

#include <string>
#include <vector>

#include "check/report/Outcome.h"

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
// target give the same series: the caller names targets apart. An outcome whose target is
// empty is written without the target label (the exporter's probe of one target, which
// Prometheus labels itself). Ends with a line end.
std::string FormatPrometheus(const std::vector<TargetOutcome>& outcomes);

// `value` as a label value between double quotes: backslash, double quote and line feed
// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string EscapeLabelValue(const std::string& value);

}  // namespace check::monitoring
