// The watcher's thread: sleeps to the next deadline of any armed call, runs the actions that are
// due, and is woken early only by a Watchdog with a shorter limit than it knew, or by its end.
#include "check/run/CallWatch.h"

#include <algorithm>

#include "check/run/Watchdog.h"

namespace support {

namespace {

// The shortest sleep between looks, so that a zero limit does not make the watcher spin.
constexpr std::chrono::milliseconds ShortestSleep(1);

}  // namespace

CallWatch::CallWatch() : thread_([this] { Watch(); }) {}

CallWatch::~CallWatch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t CallWatch::Wakes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return wakes_;
}

void CallWatch::Add(Watchdog& dog) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    dogs_.push_back(&dog);
    const Clock::duration limit = std::max<Clock::duration>(dog.limit_, ShortestSleep);
    // The watcher sleeps at most sleepsAtMost_: a call armed while it sleeps reaches its limit
    // after the watcher's next look unless this limit is shorter. Only then is it woken.
    if (limit < sleepsAtMost_) {
      sleepsAtMost_ = limit;
      woken_ = true;
      wake = true;
    }
  }
  if (wake) {
    changed_.notify_all();
  }
}

void CallWatch::Remove(Watchdog& dog) {
  std::unique_lock<std::mutex> lock(mutex_);
  actionEnded_.wait(lock, [&] { return acting_ != &dog; });
  dogs_.erase(std::find(dogs_.begin(), dogs_.end(), &dog));
}

void CallWatch::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const Clock::time_point next = RunDueActions(lock);
    if (stopping_) {
      break;
    }
    // sleepsAtMost_ only ever shrinks: were it raised again when a short-limit Watchdog left,
    // the next one of that limit (the attach probe's, made for every target) would wake this
    // thread each time. The cost is a wake at most once per the shortest limit ever seen.
    Clock::time_point until = next;
    if (sleepsAtMost_ != Clock::duration::max()) {
      until = std::min(until, Clock::now() + sleepsAtMost_);
    }
    // woken_ is cleared only after a wait, so that an Add made before the first one is seen.
    const auto called = [this] { return woken_ || stopping_; };
    if (until == Clock::time_point::max()) {
      changed_.wait(lock, called);
    } else {
      changed_.wait_until(lock, until, called);
    }
    woken_ = false;
    ++wakes_;
  }
}

CallWatch::Clock::time_point CallWatch::RunDueActions(std::unique_lock<std::mutex>& lock) {
  // Runs `action` of `dog` with the lock released, its call's state moved from `from` to
  // `during` for the time, then to `after` unless its thread changed it meanwhile (a Disarm
  // during onOverrun). Remove waits while acting_ names the Watchdog, so it outlives the action.
  const auto act = [&](Watchdog& dog, std::uint64_t from, std::uint64_t during, std::uint64_t after,
                       const std::function<void()>& action) {
    const std::uint64_t call = from & ~Watchdog::StateMask;
    if (!dog.state_.compare_exchange_strong(from, call | during, std::memory_order_acq_rel)) {
      return;  // disarmed or armed again since it was read
    }
    acting_ = &dog;
    lock.unlock();
    if (action) {
      action();
    }
    lock.lock();
    std::uint64_t expected = call | during;
    dog.state_.compare_exchange_strong(expected, call | after, std::memory_order_acq_rel);
    // A Disarm waiting for onLimit's end looks again.
    dog.state_.notify_all();
    acting_ = nullptr;
    actionEnded_.notify_all();
  };

  for (;;) {
    const std::int64_t now = Watchdog::Ticks(Clock::now());
    std::int64_t next = Watchdog::Ticks(Clock::time_point::max());
    Watchdog* due = nullptr;
    std::uint64_t dueState = 0;
    for (Watchdog* dog : dogs_) {
      const std::uint64_t state = dog->state_.load(std::memory_order_acquire);
      std::int64_t at = next;
      if ((state & Watchdog::StateMask) == Watchdog::Armed) {
        at = dog->deadline_.load(std::memory_order_relaxed);
      } else if ((state & Watchdog::StateMask) == Watchdog::Expired && dog->onOverrun_) {
        at = dog->graceEnds_.load(std::memory_order_relaxed);
      }
      if (at <= now) {
        due = dog;
        dueState = state;
        break;
      }
      next = std::min(next, at);
    }
    if (due == nullptr) {
      return Clock::time_point(Clock::duration(next));
    }
    if ((dueState & Watchdog::StateMask) == Watchdog::Armed) {
      act(*due, dueState, Watchdog::InLimit, Watchdog::Expired, due->onLimit_);
    } else {
      act(*due, dueState, Watchdog::InOverrun, Watchdog::Overran, due->onOverrun_);
    }
    if (stopping_) {
      return Clock::time_point::max();
    }
  }
}

CallWatch& ProcessCallWatch() {
  // Never destroyed: see the header.
  static CallWatch* const watch = new CallWatch();
  return *watch;
}

}  // namespace support
