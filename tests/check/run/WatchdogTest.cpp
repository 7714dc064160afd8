// The watchdog that bounds the checker's calls: its limit, its grace and its hand-over at
// Disarm, and the one watcher behind many of them, with calls that wait for what the watchdog
// does instead of for a clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "check/run/Watchdog.h"

namespace {

using namespace std::chrono_literals;
using support::Watchdog;

// A flag that one thread raises and another waits for, at most 30 s (a failure, not a hang).
class Signal {
 public:
  void Raise() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool Await() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [this] { return raised_; });
  }
  bool Raised() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

TEST(Watchdog, ACallWithinItsLimitRunsNeitherAction) {
  std::atomic<int> limits{0};
  std::atomic<int> overruns{0};
  Watchdog watchdog(
      10s, [&] { ++limits; }, [&] { ++overruns; });
  for (int call = 0; call < 3; ++call) {
    watchdog.Arm(0ms);
    EXPECT_FALSE(watchdog.Disarm()) << "call " << call;
  }
  EXPECT_EQ(limits.load(), 0);
  EXPECT_EQ(overruns.load(), 0);
}

// The call is freed by the limit's action, as a cancelled call is.
TEST(Watchdog, ACallPastItsLimitIsFreedOnTheWatchdogsThreadOnceAndCountsAsExpired) {
  Signal cancelled;
  std::atomic<int> limits{0};
  std::thread::id limitThread;
  std::atomic<int> overruns{0};
  Watchdog watchdog(
      50ms,
      [&] {
        limitThread = std::this_thread::get_id();
        ++limits;
        cancelled.Raise();
      },
      [&] { ++overruns; });
  watchdog.Arm(10s);
  EXPECT_TRUE(cancelled.Await()) << "the limit's action never ran";
  EXPECT_TRUE(watchdog.Disarm());
  EXPECT_EQ(limits.load(), 1);
  EXPECT_NE(limitThread, std::this_thread::get_id());
  EXPECT_EQ(overruns.load(), 0) << "the call returned within its grace";

  // The next call starts afresh.
  watchdog.Arm(0ms);
  EXPECT_FALSE(watchdog.Disarm());
  EXPECT_EQ(limits.load(), 1);
}

TEST(Watchdog, ACallPastItsGraceGoesToTheOverrunAction) {
  Signal overran;
  std::atomic<int> limits{0};
  Watchdog watchdog(
      20ms, [&] { ++limits; }, [&] { overran.Raise(); });
  watchdog.Arm(50ms);
  EXPECT_TRUE(overran.Await()) << "the overrun action never ran";
  EXPECT_TRUE(watchdog.Disarm());
  EXPECT_EQ(limits.load(), 1);
}

// What the limit's action cancels must still be the watched call: Disarm does not return while
// that action runs, though the call returned meanwhile.
TEST(Watchdog, DisarmWaitsForTheLimitsActionUnderWay) {
  Signal inLimit;
  std::atomic<bool> limitDone{false};
  Watchdog watchdog(20ms, [&] {
    inLimit.Raise();
    std::this_thread::sleep_for(300ms);
    limitDone = true;
  });
  watchdog.Arm(0ms);
  ASSERT_TRUE(inLimit.Await()) << "the limit's action never ran";
  EXPECT_TRUE(watchdog.Disarm());
  EXPECT_TRUE(limitDone.load()) << "Disarm returned while the limit's action still ran";
}

// With no overrun action (as for a call that can always be cancelled), nothing runs after the
// limit's action, however long the call goes on.
TEST(Watchdog, WithoutAnOverrunActionOnlyTheLimitsActionRuns) {
  Signal cancelled;
  std::atomic<int> limits{0};
  Watchdog watchdog(20ms, [&] {
    ++limits;
    cancelled.Raise();
  });
  watchdog.Arm(0ms);
  ASSERT_TRUE(cancelled.Await());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(watchdog.Disarm());
  EXPECT_EQ(limits.load(), 1);
}

// Watchdogs on one watcher of their own, each armed and disarmed on a thread of its own, as the
// jobs' workers do: calls that end within their limit never wake the watcher.
TEST(CallWatch, ManyCallsOnSeveralThreadsWithinTheirLimitWakeNoWatcher) {
  constexpr int Threads = 4;
  constexpr int Calls = 20000;
  support::CallWatch watch;
  std::atomic<int> actions{0};
  std::vector<std::unique_ptr<Watchdog>> dogs;
  for (int i = 0; i < Threads; ++i) {
    dogs.push_back(std::make_unique<Watchdog>(
        1h, [&] { ++actions; }, [&] { ++actions; }, watch));
  }
  // The first Watchdog's limit wakes the idle watcher once; the others' equal limits do not.
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       watch.Wakes() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  const std::uint64_t before = watch.Wakes();
  ASSERT_EQ(before, 1u) << "the watcher did not wake exactly once for its Watchdogs";
  std::atomic<int> expired{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i) {
    threads.emplace_back([&, dog = dogs[i].get()] {
      for (int call = 0; call < Calls; ++call) {
        dog->Arm(3s);
        if (dog->Disarm()) {
          ++expired;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(watch.Wakes(), before)
      << Threads * Calls << " calls within their limit woke the watcher " << watch.Wakes() - before
      << " times";
  EXPECT_EQ(expired.load(), 0);
  EXPECT_EQ(actions.load(), 0);
}

// One watcher, three Watchdogs: the one whose call runs past its limit gets its own onLimit and
// onOverrun; the calls of the others, armed all the while, are not touched.
TEST(CallWatch, ACallPastItsLimitGetsItsOwnActionsOnlyAndTheOthersGoOn) {
  support::CallWatch watch;
  Signal overran;
  std::atomic<int> slowLimits{0};
  std::atomic<int> othersActions{0};
  Watchdog slow(
      50ms, [&] { ++slowLimits; }, [&] { overran.Raise(); }, watch);
  Watchdog first(
      1h, [&] { ++othersActions; }, [&] { ++othersActions; }, watch);
  Watchdog second(
      1h, [&] { ++othersActions; }, [&] { ++othersActions; }, watch);
  first.Arm(0ms);
  second.Arm(0ms);
  slow.Arm(20ms);
  ASSERT_TRUE(overran.Await()) << "the slow call's overrun action never ran";
  EXPECT_TRUE(slow.Disarm()) << "Disarm after the limit did not say the call expired";
  EXPECT_EQ(slowLimits.load(), 1);
  EXPECT_FALSE(first.Disarm()) << "another Watchdog's call counted as expired";
  EXPECT_FALSE(second.Disarm()) << "another Watchdog's call counted as expired";
  EXPECT_EQ(othersActions.load(), 0) << "another Watchdog's action ran";
}

// A Watchdog with a shorter limit than the watcher sleeps for: its call is still looked at in
// time, though a call of a long limit is armed and the watcher went to sleep for it.
TEST(CallWatch, AShorterLimitThanTheWatcherSleepsForIsStillWatched) {
  support::CallWatch watch;
  Watchdog patient(
      1h, [] {}, nullptr, watch);
  patient.Arm(0ms);
  Signal cancelled;
  Watchdog quick(
      50ms, [&] { cancelled.Raise(); }, nullptr, watch);
  quick.Arm(0ms);
  EXPECT_TRUE(cancelled.Await()) << "the short limit's action never ran";
  EXPECT_TRUE(quick.Disarm());
  EXPECT_FALSE(patient.Disarm());
}

}  // namespace
