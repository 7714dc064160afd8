// A bounded network probe made beside an attach that has not returned after a moment, so that a
// connect that the library does not bound by the run's timeout (Firebird 3's client waits for
// the system's TCP connect, about 135 s, behind a firewall that drops) is still named within it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "check/diagnosis/NetworkPath.h"

namespace check {

class AttachProbe {
 public:
  using Clock = std::chrono::steady_clock;

  // A probe of the network path of `input` (whose Deadline bounds it), not before `start`;
  // nothing runs until Begin.
  AttachProbe(diagnosis::NetworkPathInput input, Clock::time_point start);
  // Stops, and waits for a probe under way, which its deadline bounds.
  ~AttachProbe();
  AttachProbe(const AttachProbe&) = delete;
  AttachProbe& operator=(const AttachProbe&) = delete;

  // Starts the probe's thread, once: it waits until `start`, then, unless Stop was called
  // first, walks the path. Nothing after Stop; where no thread can be started there is no probe.
  // Called from another thread than Stop's (the watcher's), so guarded.
  void Begin();
  // The attach returned: a probe not started yet is not made.
  void Stop();
  // The probe's result once it has ended; nothing before, or when it was not made.
  std::optional<diagnosis::NetworkPathResult> Result();

 private:
  void Probe();

  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  bool begun_ = false;
  diagnosis::NetworkPathInput input_;
  Clock::time_point start_;
  std::optional<diagnosis::NetworkPathResult> result_;
  std::thread thread_;
};

}  // namespace check
