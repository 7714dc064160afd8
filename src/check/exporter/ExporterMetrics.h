// The exporter's own series for /metrics: its probes, the requests it refused and its process,
// never a target's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace check::exporter {

// Why a request got no probe. The names are the `reason` label's values.
enum class Refusal {
  NoTarget,       // /probe without target (400)
  UnknownTarget,  // a target the list does not name (400)
  UnknownModule,  // a module the modules file does not name (400)
  Busy,           // every thread busy and the queue full (503)
  Unauthorized,   // no or wrong credentials (401)
  BadRequest,     // another method than GET or HEAD, two targets or modules (400, 405)
  NotFound,       // another path (404)
  Count
};

// The label value of `reason`.
const char* RefusalName(Refusal reason);

// The process's own facts, each where the system gives it.
struct ProcessFacts {
  std::optional<double> CpuSeconds;
  std::optional<double> ResidentBytes;
  std::optional<double> VirtualBytes;
  std::optional<double> OpenDescriptors;
  std::optional<double> MaxDescriptors;
  std::optional<double> StartTimeSeconds;  // since the epoch
};

// Counts of the probes and refusals since the start; safe from any thread.
class ExporterMetrics {
 public:
  // A probe answered: `up` as its up series says, `seconds` from its arrival to its answer.
  void CountProbe(bool up, double seconds);
  void CountRefusal(Refusal reason);

  // The text exposition of every series: firebird_exporter_probes_total{result},
  // firebird_exporter_probe_duration_seconds (a histogram), firebird_exporter_requests_refused
  // _total{reason}, firebird_exporter_probes_running and _waiting (`running`, `waiting`), then
  // the process_* series that Prometheus's client libraries write, from `process`.
  std::string Render(std::size_t running, std::size_t waiting, const ProcessFacts& process) const;

  // The histogram's upper bounds, in seconds.
  static constexpr std::array<double, 10> Buckets{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

 private:
  mutable std::mutex mutex_;
  std::uint64_t passed_ = 0;
  std::uint64_t failed_ = 0;
  std::array<std::uint64_t, Buckets.size()> inBucket_{};
  double secondsSum_ = 0;
  std::array<std::uint64_t, static_cast<std::size_t>(Refusal::Count)> refused_{};
};

}  // namespace check::exporter
