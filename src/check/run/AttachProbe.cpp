// The probe beside a slow attach: one thread that waits for its start, then probes once.
#include "check/run/AttachProbe.h"

#include <system_error>
#include <utility>

namespace check {

AttachProbe::AttachProbe(diagnosis::NetworkPathInput input, Clock::time_point start) {
  try {
    thread_ = std::thread(
        [this, input = std::move(input), start]() mutable { Probe(std::move(input), start); });
  } catch (const std::system_error&) {
    // No thread: no probe; the diagnosis after the attach still probes.
  }
}

AttachProbe::~AttachProbe() {
  Stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void AttachProbe::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
}

std::optional<diagnosis::NetworkPathResult> AttachProbe::Result() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void AttachProbe::Probe(diagnosis::NetworkPathInput input, Clock::time_point start) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_.wait_until(lock, start, [this] { return stop_; })) {
      return;
    }
  }
  diagnosis::NetworkPathResult result = diagnosis::ProbeNetworkPath(input);
  const std::lock_guard<std::mutex> lock(mutex_);
  result_ = std::move(result);
}

}  // namespace check
