// The job runner with fake per-target work: its limit on jobs at once, pulling only as jobs free
// up, the order of hand-on and of the summary, slow and hung targets, and a list's refusal.
#include "check/program/JobRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using check::fleet::HandOrder;
using check::fleet::JobHooks;
using check::fleet::JobLimits;
using check::fleet::NextTarget;
using check::fleet::Target;
using check::fleet::TargetsEnd;
using check::fleet::TargetsError;
using Clock = std::chrono::steady_clock;

// Targets "t0", "t1", ... and a count of how many were pulled; an error after `errorAfter`.
class CountingSource : public check::fleet::TargetSource {
 public:
  explicit CountingSource(std::size_t count, std::size_t errorAfter = SIZE_MAX)
      : count_(count), errorAfter_(errorAfter) {}
  NextTarget Next() override {
    if (pulled_ == errorAfter_) {
      return TargetsError{"The targets file \"list\", line 3: bad."};
    }
    if (pulled_ == count_) {
      return TargetsEnd{};
    }
    Target target;
    target.Database = "t" + std::to_string(pulled_++);
    return target;
  }
  std::atomic<std::size_t> pulled_{0};

 private:
  std::size_t count_;
  std::size_t errorAfter_;
};

std::size_t Number(const Target& target) { return std::stoul(target.Database.substr(1)); }

// Work that sleeps its target's time, counting the jobs running at once and the targets pulled
// ahead of those that ended.
struct Fake {
  std::function<std::chrono::milliseconds(std::size_t)> Sleep;
  CountingSource* Source = nullptr;
  std::atomic<int> Running{0};
  std::atomic<int> MostRunning{0};
  std::atomic<std::size_t> Ended{0};
  std::atomic<std::size_t> MostAhead{0};
  int WaitFor = 0;  // each job waits (up to 5 s) until this many have run at once

  std::string Work(const Target& target) {
    const int now = ++Running;
    for (int most = MostRunning; now > most && !MostRunning.compare_exchange_weak(most, now);) {
    }
    for (const auto until = Clock::now() + 5s; MostRunning < WaitFor && Clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    if (Source != nullptr) {
      const std::size_t ahead = Source->pulled_ - Ended;
      for (std::size_t most = MostAhead;
           ahead > most && !MostAhead.compare_exchange_weak(most, ahead);) {
      }
    }
    std::this_thread::sleep_for(Sleep(Number(target)));
    --Running;
    return "report of " + target.Database;
  }
};

struct Summary {
  std::string Line;
};

JobHooks<std::string, Summary> HooksFor(Fake& fake, std::vector<std::size_t>& handed,
                                        std::mutex& mutex) {
  JobHooks<std::string, Summary> hooks;
  hooks.Work = [&fake](const Target& target) { return fake.Work(target); };
  hooks.Abandon = [](const Target& target) { return "given up on " + target.Database; };
  hooks.Ended = [&](std::size_t index, const Target& target, std::string&& report) {
    const std::lock_guard<std::mutex> lock(mutex);
    ++fake.Ended;
    handed.push_back(index);
    EXPECT_EQ(Number(target), index);
    return Summary{report};
  };
  return hooks;
}

TEST(JobRunner, RunsAtMostTheJobsAtOnceAndPullsOnlyAsTheyFreeUp) {
  for (const int jobs : {1, 3, 8}) {
    CountingSource source(40);
    Fake fake;
    fake.Source = &source;
    fake.WaitFor = jobs;
    fake.Sleep = [](std::size_t i) { return std::chrono::milliseconds(5 + (i * 7) % 20); };
    std::vector<std::size_t> handed;
    std::mutex mutex;
    JobLimits limits;
    limits.Jobs = jobs;
    const auto result = check::fleet::RunJobs(source, limits, HooksFor(fake, handed, mutex));
    EXPECT_EQ(fake.MostRunning, jobs) << "jobs " << jobs;
    EXPECT_EQ(result.MostAtOnce, static_cast<std::size_t>(jobs));
    // Targets pulled but not yet ended never outnumber the jobs.
    EXPECT_LE(fake.MostAhead, static_cast<std::size_t>(jobs)) << "jobs " << jobs;
    ASSERT_EQ(result.InOrder.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
      EXPECT_EQ(result.InOrder[i].Line, "report of t" + std::to_string(i));
    }
    EXPECT_FALSE(result.Error);
  }
}

TEST(JobRunner, ASlowTargetHoldsUpNoOther) {
  CountingSource source(25);
  Fake fake;
  fake.Sleep = [](std::size_t i) { return i == 0 ? 1500ms : 10ms; };
  std::vector<std::size_t> handed;
  std::mutex mutex;
  JobLimits limits;
  limits.Jobs = 4;
  const auto started = Clock::now();
  const auto result = check::fleet::RunJobs(source, limits, HooksFor(fake, handed, mutex));
  const auto took = Clock::now() - started;
  ASSERT_EQ(handed.size(), 25u);
  // The 24 fast targets went through the other three jobs while the slow one ran.
  EXPECT_EQ(handed.back(), 0u) << "the slow target was not the last handed on";
  EXPECT_LT(took, 1500ms + 3s) << "the fast targets waited for the slow one";
  EXPECT_EQ(result.InOrder[0].Line, "report of t0") << "the summary is in the targets' order";
  EXPECT_EQ(result.InOrder[24].Line, "report of t24");
}

TEST(JobRunner, TargetsHungUntilTheirOwnTimeoutEndThereAndTheRestGoOn) {
  // Each third target hangs until its own timeout of 700 ms, as a check's watchdog ends a call.
  CountingSource source(12);
  Fake fake;
  fake.Sleep = [](std::size_t i) { return i % 3 == 0 ? 700ms : 5ms; };
  std::vector<std::size_t> handed;
  std::mutex mutex;
  JobLimits limits;
  limits.Jobs = 4;
  const auto started = Clock::now();
  const auto result = check::fleet::RunJobs(source, limits, HooksFor(fake, handed, mutex));
  const auto took = Clock::now() - started;
  EXPECT_EQ(handed.size(), 12u);
  EXPECT_EQ(result.Abandoned, 0u);
  // Four hung targets in four jobs: about one timeout, and well under the four in a row.
  EXPECT_LT(took, 4 * 700ms) << "the hung targets ran one after another";
}

TEST(JobRunner, GivesUpAJobPastTheDeadlineAndReusesItsSlot) {
  std::atomic<bool> release{false};
  std::atomic<bool> hungEnded{false};
  CountingSource source(10);
  JobHooks<std::string, Summary> hooks;
  hooks.Work = [&](const Target& target) {
    if (target.Database == "t1") {
      while (!release) {
        std::this_thread::sleep_for(10ms);
      }
      hungEnded = true;
      return std::string("late");
    }
    std::this_thread::sleep_for(20ms);
    return "report of " + target.Database;
  };
  hooks.Abandon = [](const Target& target) { return "given up on " + target.Database; };
  hooks.Ended = [](std::size_t, const Target&, std::string&& report) { return Summary{report}; };
  JobLimits limits;
  limits.Jobs = 2;
  limits.Deadline = 400ms;
  const auto started = Clock::now();
  const auto result = check::fleet::RunJobs(source, limits, hooks);
  const auto took = Clock::now() - started;
  release = true;
  EXPECT_EQ(result.Abandoned, 1u);
  EXPECT_EQ(result.InOrder[1].Line, "given up on t1");
  EXPECT_EQ(result.InOrder[9].Line, "report of t9");
  EXPECT_LT(took, 400ms + 3s) << "the run waited for the hung job";
  // The job given up still ends on its own thread; its late report is dropped.
  for (int i = 0; i < 500 && !hungEnded; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(hungEnded);
  std::this_thread::sleep_for(50ms);  // lets the detached thread leave the runner's state
}

TEST(JobRunner, HandsOnInTheTargetsOrderWithinTheWindow) {
  CountingSource source(30);
  Fake fake;
  fake.Source = &source;
  fake.Sleep = [](std::size_t i) { return i == 0 ? 600ms : std::chrono::milliseconds(1 + i % 5); };
  std::vector<std::size_t> handed;
  std::mutex mutex;
  JobLimits limits;
  limits.Jobs = 3;
  limits.Order = HandOrder::AsGiven;
  limits.Window = 7;
  const auto result = check::fleet::RunJobs(source, limits, HooksFor(fake, handed, mutex));
  ASSERT_EQ(handed.size(), 30u);
  for (std::size_t i = 0; i < handed.size(); ++i) {
    EXPECT_EQ(handed[i], i);
  }
  // While target 0 ran, no more than the window of targets was started.
  EXPECT_LE(fake.MostAhead, 7u);
  EXPECT_GE(fake.MostAhead, 4u) << "the window was not used: the run kept to the jobs alone";
  EXPECT_EQ(result.InOrder[29].Line, "report of t29");
}

TEST(JobRunner, AListRefusalStopsThePullingAndTheRunningJobsEnd) {
  CountingSource source(100, 5);
  Fake fake;
  fake.Sleep = [](std::size_t) { return 30ms; };
  std::vector<std::size_t> handed;
  std::mutex mutex;
  JobLimits limits;
  limits.Jobs = 3;
  const auto result = check::fleet::RunJobs(source, limits, HooksFor(fake, handed, mutex));
  ASSERT_TRUE(result.Error);
  EXPECT_NE(result.Error->Message.find("line 3"), std::string::npos);
  EXPECT_EQ(handed.size(), 5u);
  EXPECT_EQ(result.InOrder.size(), 5u);
  EXPECT_EQ(result.InOrder[4].Line, "report of t4");
}

// The workers live for the run: at most min(Jobs, targets) threads run every target; a job
// given up at its deadline keeps its thread, and the targets after it run on the others (and on
// a new one where the jobs running need it).
TEST(JobRunner, RunsEveryTargetOnAtMostTheJobsThreadsAndReplacesAGivenUpJobsThread) {
  struct Case {
    int Jobs;
    std::size_t Targets;
    bool HangFirst;
    std::size_t Threads;  // the most distinct threads that may run a target
  };
  for (const Case& c :
       {Case{3, 40, false, 3}, Case{8, 2, false, 2}, Case{1, 10, false, 1}, Case{2, 12, true, 3}}) {
    std::atomic<bool> release{false};
    std::atomic<bool> hungEnded{false};
    std::mutex mutex;
    std::map<std::thread::id, std::vector<std::size_t>> ranOn;
    CountingSource source(c.Targets);
    JobHooks<std::string, Summary> hooks;
    hooks.Work = [&](const Target& target) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ranOn[std::this_thread::get_id()].push_back(Number(target));
      }
      if (c.HangFirst && Number(target) == 0) {
        while (!release) {
          std::this_thread::sleep_for(5ms);
        }
        std::string late = "late";
        hungEnded = true;  // the last touch of this case's state
        return late;
      }
      std::this_thread::sleep_for(2ms);
      return "report of " + target.Database;
    };
    hooks.Abandon = [](const Target& target) { return "given up on " + target.Database; };
    hooks.Ended = [](std::size_t, const Target&, std::string&& report) { return Summary{report}; };
    JobLimits limits;
    limits.Jobs = c.Jobs;
    if (c.HangFirst) {
      limits.Deadline = 300ms;
    }
    const auto result = check::fleet::RunJobs(source, limits, hooks);
    release = true;
    // The given-up job's thread ends on its own; this case's state must outlive it.
    for (int i = 0; i < 3000 && c.HangFirst && !hungEnded; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(hungEnded.load(), c.HangFirst);
    const std::string name = "jobs " + std::to_string(c.Jobs) + ", targets " +
                             std::to_string(c.Targets) + (c.HangFirst ? ", first hung" : "");
    ASSERT_EQ(result.InOrder.size(), c.Targets) << name;
    EXPECT_EQ(result.Abandoned, c.HangFirst ? 1u : 0u) << name;
    EXPECT_EQ(result.InOrder.back().Line, "report of t" + std::to_string(c.Targets - 1)) << name;
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_LE(ranOn.size(), c.Threads) << name << ": targets ran on " << ranOn.size() << " threads";
    for (const auto& [thread, targets] : ranOn) {
      if (c.HangFirst && targets.front() == 0) {
        EXPECT_EQ(targets.size(), 1u) << name << ": the given-up job's thread took another target";
      }
    }
  }
}

}  // namespace
