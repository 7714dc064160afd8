// The check as a Prometheus source: the text exposition format, for node_exporter's textfile
// collector or any reader of that format.
// Pure: raises nothing but std::bad_alloc; any bytes in a target's name or cause are written,
// cleaned, never refused.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/report/Outcome.h"
#include "check/report/ScratchText.h"

namespace check::monitoring {

// Which labels each sample carries besides its own.
struct PrometheusLabels {
  // `target`, the database name as given. A probe of one target leaves it out: Prometheus puts
  // it there through its relabelling.
  bool Target = true;
};

// The series of PrometheusSeries.h's table, in its order, each family's samples together and in
// the targets' order, each with HELP and TYPE:
//   firebird_up                          1 when every step passed, else 0
//   firebird_check_duration_seconds      the whole check of the target (when known)
//   firebird_step_duration_seconds{step} each step that ran
//   firebird_info{server_version,ods,route,encrypted} 1   only where any of them is known ("" for
//                                        a part not known; encrypted "true" or "false")
//   firebird_check_status{cause,step}    the check's exit status as the value; the first cause's
//                                        ID and the step that failed ("" for none)
//   then the health table's series, for each target whose info step passed, each only with the
//   items answered; a family no target has is left out.
// Label values are first cleaned by the one line rule (LabelValue: every control byte but the
// line feed, and each byte that is no UTF-8, as \xNN), then escaped as the format asks (\\,
// \", \n). Numbers are in the C locale whatever the environment's. Two outcomes of the same
// target give the same series: the caller names targets apart. Ends with a line end.
std::string FormatPrometheus(const std::vector<TargetOutcome>& outcomes,
                             const PrometheusLabels& labels = {});

// The same exposition written as targets end, for a run of any length: each family's samples
// of a target are appended to a ScratchText of the family's own as the target is added, and
// Finish writes the families in order, each under its HELP and TYPE (a health family no target
// has left out), through `write`. Holds nothing of a target in memory once it is added.
class PrometheusStream {
 public:
  explicit PrometheusStream(PrometheusLabels labels = {});
  ~PrometheusStream();
  PrometheusStream(const PrometheusStream&) = delete;
  PrometheusStream& operator=(const PrometheusStream&) = delete;
  void Add(const TargetOutcome& outcome);
  void Finish(const std::function<void(std::string_view)>& write);

 private:
  PrometheusLabels labels_;
  std::vector<std::unique_ptr<ScratchText>> families_;  // one per family, in Families' order
};

// `value` as a label value between double quotes: backslash, double quote and line feed
// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string EscapeLabelValue(const std::string& value);

}  // namespace check::monitoring
