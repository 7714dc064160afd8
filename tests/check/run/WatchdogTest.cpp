// The watchdog that bounds the checker's calls (src/support): its limit, its grace and its
// hand-over at Disarm, with calls that wait for what the watchdog does instead of for a clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

}  // namespace
