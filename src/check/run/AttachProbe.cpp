// The probe beside a slow attach: one thread, started only when asked, that probes once.
#include "check/run/AttachProbe.h"

#include <system_error>
#include <utility>

namespace check {

AttachProbe::AttachProbe(diagnosis::NetworkPathInput input, Clock::time_point start)
    : input_(std::move(input)), start_(start) {}

void AttachProbe::Begin() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stop_ || begun_) {
    return;
  }
  begun_ = true;
  try {
    thread_ = std::thread([this] { Probe(); });
  } catch (const std::system_error&) {
    // No thread: no probe; the diagnosis after the attach still probes.
  }
}

AttachProbe::~AttachProbe() {
  Stop();
  // After Stop no Begin starts a thread, so thread_ is not written while it is read here.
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

void AttachProbe::Probe() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_.wait_until(lock, start_, [this] { return stop_; })) {
      return;
    }
  }
  diagnosis::NetworkPathResult result = diagnosis::ProbeNetworkPath(input_);
  const std::lock_guard<std::mutex> lock(mutex_);
  result_ = std::move(result);
}

}  // namespace check
