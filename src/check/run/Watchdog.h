// A watchdog for one blocking call at a time: for the checker's steps and the calls its
// diagnosis makes. Every watchdog of a process is served by one thread (CallWatch.h). (The
// bridge bounds its calls to a server in its own way.)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "check/run/CallWatch.h"

namespace support {

// Watches one call at a time. Arm it just before the call and Disarm it just after: when the
// call outlives the limit, `onLimit` runs once on the watcher's thread (the place to cancel
// the call); when it also outlives the grace it was armed with, `onOverrun` runs there too
// (the place to give up on it). Either may be empty. Neither starts for a call once Disarm has
// returned, and Disarm waits for an `onLimit` under way, so that what it cancels is still the
// call that was watched. An action blocks the watcher's thread while it runs: the watch of
// every other Watchdog's call waits for it. Arm and Disarm of a call that ends within its limit
// take no lock and wake no thread. One thread at a time may Arm and Disarm a Watchdog.
class Watchdog {
 public:
  using Milliseconds = std::chrono::milliseconds;

  // Joins `watch` (the process's own by default, whose thread it may start: then it raises
  // std::system_error when no thread can be started).
  Watchdog(Milliseconds limit, std::function<void()> onLimit,
           std::function<void()> onOverrun = nullptr, CallWatch& watch = ProcessCallWatch());
  // Leaves the watch once an `onLimit` or `onOverrun` of its own under way has returned.
  ~Watchdog();

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the watch of a call: its limit runs from now, its grace from the limit.
  void Arm(Milliseconds grace);

  // Ends the watch of the current call, once any `onLimit` under way has returned; true when
  // the call had passed its limit.
  bool Disarm();

 private:
  friend class CallWatch;
  using Clock = std::chrono::steady_clock;

  // The state of the watched call, in the low bits of state_; the call's number above them, so
  // that the watcher's change of one call cannot land on the next (see CallWatch::RunDueActions).
  enum : std::uint64_t {
    Idle = 0,       // no call armed
    Armed = 1,      // a call under way within its limit
    InLimit = 2,    // onLimit runs for it
    Expired = 3,    // past its limit, within its grace
    InOverrun = 4,  // onOverrun runs for it
    Overran = 5,    // past its grace, onOverrun done
  };
  static constexpr std::uint64_t StateBits = 3;
  static constexpr std::uint64_t StateMask = (1U << StateBits) - 1;

  static std::int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

  CallWatch& watch_;
  const Milliseconds limit_;
  const std::function<void()> onLimit_;
  const std::function<void()> onOverrun_;
  std::atomic<std::uint64_t> state_{Idle};
  // Written by Arm before state_ says Armed (release), read by the watcher after it (acquire).
  std::atomic<std::int64_t> deadline_{0};
  std::atomic<std::int64_t> graceEnds_{0};
};

}  // namespace support
