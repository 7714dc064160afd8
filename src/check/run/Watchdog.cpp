// A watchdog's Arm and Disarm: atomic changes of its own state, which its CallWatch reads.
#include "check/run/Watchdog.h"

#include <utility>

namespace support {

Watchdog::Watchdog(Milliseconds limit, std::function<void()> onLimit,
                   std::function<void()> onOverrun, CallWatch& watch)
    : watch_(watch), limit_(limit), onLimit_(std::move(onLimit)), onOverrun_(std::move(onOverrun)) {
  watch_.Add(*this);
}

Watchdog::~Watchdog() { watch_.Remove(*this); }

void Watchdog::Arm(Milliseconds grace) {
  const Clock::time_point deadline = Clock::now() + limit_;
  deadline_.store(Ticks(deadline), std::memory_order_relaxed);
  graceEnds_.store(Ticks(deadline + grace), std::memory_order_relaxed);
  // A new call's number, so that a change the watcher meant for the call before fails.
  const std::uint64_t call = (state_.load(std::memory_order_relaxed) >> StateBits) + 1;
  state_.store((call << StateBits) | Armed, std::memory_order_release);
}

bool Watchdog::Disarm() {
  std::uint64_t now = state_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t call = now & ~StateMask;
    switch (now & StateMask) {
      case Armed:
        // The common case: the watcher has not touched this call.
        if (state_.compare_exchange_weak(now, call | Idle, std::memory_order_acq_rel)) {
          return false;
        }
        continue;
      case InLimit:
        // Woken by the watcher once onLimit has returned.
        state_.wait(now, std::memory_order_acquire);
        now = state_.load(std::memory_order_acquire);
        continue;
      case Expired:
      case InOverrun:
      case Overran:
        // No action starts for this call after this: the watcher's own change fails.
        if (state_.compare_exchange_weak(now, call | Idle, std::memory_order_acq_rel)) {
          return true;
        }
        continue;
      default:
        return false;  // not armed
    }
  }
}

}  // namespace support
