// The exporter's own series in the text exposition format.
#include "check/exporter/ExporterMetrics.h"

#include "check/report/Outcome.h"

namespace check::exporter {

namespace {

void AddHeader(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " " + type + "\n";
}

void AddSample(std::string& out, const std::string& name, double value) {
  out += name + " " + monitoring::FormatNumber(value) + "\n";
}

}  // namespace

const char* RefusalName(Refusal reason) {
  switch (reason) {
    case Refusal::NoTarget:
      return "no_target";
    case Refusal::UnknownTarget:
      return "unknown_target";
    case Refusal::UnknownModule:
      return "unknown_module";
    case Refusal::Busy:
      return "busy";
    case Refusal::Unauthorized:
      return "unauthorized";
    case Refusal::BadRequest:
      return "bad_request";
    case Refusal::NotFound:
      return "not_found";
    case Refusal::Count:
      break;
  }
  return "unknown";
}

void ExporterMetrics::CountProbe(bool up, double seconds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++(up ? passed_ : failed_);
  secondsSum_ += seconds;
  for (std::size_t i = 0; i < Buckets.size(); ++i) {
    if (seconds <= Buckets[i]) {
      ++inBucket_[i];
    }
  }
}

void ExporterMetrics::CountRefusal(Refusal reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++refused_[static_cast<std::size_t>(reason)];
}

std::string ExporterMetrics::Render(std::size_t running, std::size_t waiting,
                                    const ProcessFacts& process) const {
  std::string out;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    AddHeader(out, "firebird_exporter_probes_total", "counter",
              "Probes answered, by whether the target was up (success) or not (failure).");
    AddSample(out, "firebird_exporter_probes_total{result=\"success\"}",
              static_cast<double>(passed_));
    AddSample(out, "firebird_exporter_probes_total{result=\"failure\"}",
              static_cast<double>(failed_));
    AddHeader(out, "firebird_exporter_probe_duration_seconds", "histogram",
              "How long probes took from their request to their answer.");
    for (std::size_t i = 0; i < Buckets.size(); ++i) {
      AddSample(out,
                "firebird_exporter_probe_duration_seconds_bucket{le=\"" +
                    monitoring::FormatNumber(Buckets[i]) + "\"}",
                static_cast<double>(inBucket_[i]));
    }
    AddSample(out, "firebird_exporter_probe_duration_seconds_bucket{le=\"+Inf\"}",
              static_cast<double>(passed_ + failed_));
    AddSample(out, "firebird_exporter_probe_duration_seconds_sum", secondsSum_);
    AddSample(out, "firebird_exporter_probe_duration_seconds_count",
              static_cast<double>(passed_ + failed_));
    AddHeader(out, "firebird_exporter_requests_refused_total", "counter",
              "Requests answered without a probe, by reason.");
    for (std::size_t i = 0; i < refused_.size(); ++i) {
      AddSample(out,
                std::string("firebird_exporter_requests_refused_total{reason=\"") +
                    RefusalName(static_cast<Refusal>(i)) + "\"}",
                static_cast<double>(refused_[i]));
    }
  }
  AddHeader(out, "firebird_exporter_probes_running", "gauge", "Probes being checked now.");
  AddSample(out, "firebird_exporter_probes_running", static_cast<double>(running));
  AddHeader(out, "firebird_exporter_probes_waiting", "gauge",
            "Probes waiting for a free probe thread.");
  AddSample(out, "firebird_exporter_probes_waiting", static_cast<double>(waiting));
  const struct {
    const char* Name;
    const char* Type;
    const char* Help;
    const std::optional<double>& Value;
  } facts[] = {
      {"process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.",
       process.CpuSeconds},
      {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
       process.ResidentBytes},
      {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
       process.VirtualBytes},
      {"process_open_fds", "gauge", "Number of open file descriptors.", process.OpenDescriptors},
      {"process_max_fds", "gauge", "Maximum number of open file descriptors.",
       process.MaxDescriptors},
      {"process_start_time_seconds", "gauge",
       "Start time of the process since unix epoch in seconds.", process.StartTimeSeconds},
  };
  for (const auto& fact : facts) {
    if (fact.Value) {
      AddHeader(out, fact.Name, fact.Type, fact.Help);
      AddSample(out, fact.Name, *fact.Value);
    }
  }
  return out;
}

}  // namespace check::exporter
