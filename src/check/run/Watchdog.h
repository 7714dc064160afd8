// A watchdog for one blocking call at a time, on a thread of its own: for the checker's steps
// and the calls its diagnosis makes. (The bridge bounds its calls to a server in its own way.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace support {

// Watches one call at a time. Arm it just before the call and Disarm it just after: when the
// call outlives the limit, `onLimit` runs once on the watchdog's thread (the place to cancel
// the call); when it also outlives the grace it was armed with, `onOverrun` runs there too
// (the place to give up on it). Either may be empty. Neither runs for a call once Disarm has
// returned, and Disarm waits for an `onLimit` under way, so that what it cancels is still the
// call that was watched. One thread serves every call, from construction to destruction.
class Watchdog {
 public:
  using Milliseconds = std::chrono::milliseconds;

  // Starts the watchdog's thread; raises std::system_error when no thread can be started.
  Watchdog(Milliseconds limit, std::function<void()> onLimit,
           std::function<void()> onOverrun = nullptr);
  // Stops the thread, once an `onLimit` or `onOverrun` under way has returned.
  ~Watchdog();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the watch of a call: its limit runs from now, its grace from the limit.
  void Arm(Milliseconds grace);

  // Ends the watch of the current call, once any `onLimit` under way has returned; true when
  // the call had passed its limit.
  bool Disarm();

 private:
  using Clock = std::chrono::steady_clock;

  void Watch();

  const Milliseconds limit_;
  const std::function<void()> onLimit_;
  const std::function<void()> onOverrun_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool expired_ = false;
  bool inLimit_ = false;
  bool stopping_ = false;
  unsigned long generation_ = 0;
  Clock::time_point deadline_{};
  Milliseconds grace_{0};
  std::thread thread_;  // last, so that it starts once every member above is made
};

}  // namespace support
