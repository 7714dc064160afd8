// The one watcher thread behind every Watchdog of a process: it looks at the armed calls of all
// of them, and sleeps in between for as long as no armed call can reach its limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace support {

class Watchdog;

// Serves any number of Watchdogs (Watchdog.h), each of them the watch of one thread's calls.
// Arm and Disarm of a call that ends within its limit touch only their own Watchdog's atomics:
// no lock, no wake of this thread. This thread sleeps until the earliest armed deadline, and at
// most one limit of the registered Watchdogs, so that a call armed while it sleeps (whose
// deadline is at least one limit away) is looked at in time: it wakes at most once per limit,
// not once per call. Only a Watchdog made with a shorter limit than all before wakes it early;
// it then sleeps at most that shorter limit for the rest of its life.
class CallWatch {
 public:
  // Starts the watcher's thread; raises std::system_error when no thread can be started.
  CallWatch();
  // Stops the thread once an action under way has returned; every Watchdog made on it must be
  // gone before.
  ~CallWatch();

  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // For tests: how often the watcher's thread has woken from its sleep so far.
  std::uint64_t Wakes() const;

 private:
  friend class Watchdog;
  using Clock = std::chrono::steady_clock;

  void Add(Watchdog& dog);
  // Waits for an action of `dog` under way on the watcher's thread, then forgets `dog`.
  void Remove(Watchdog& dog);
  void Watch();
  // Runs the actions that are due and gives the time of the next look; under `lock`, which it
  // leaves held but may release while an action runs.
  Clock::time_point RunDueActions(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable changed_;      // a Watchdog with a shorter limit came, or the end
  std::condition_variable actionEnded_;  // Remove's wait for an action of its Watchdog
  std::vector<Watchdog*> dogs_;
  Watchdog* acting_ = nullptr;  // whose action runs on the watcher's thread now
  bool woken_ = false;
  bool stopping_ = false;
  // The longest the watcher may sleep: the shortest limit of any Watchdog made on it so far.
  Clock::duration sleepsAtMost_ = Clock::duration::max();
  std::uint64_t wakes_ = 0;
  std::thread thread_;  // last, so that it starts once every member above is made
};

// The process's one CallWatch, made at its first use and never destroyed, so that no exit path
// (an overrun action that ends the process from the watcher's thread included) joins its thread.
// Raises std::system_error when its thread cannot be started.
CallWatch& ProcessCallWatch();

}  // namespace support
