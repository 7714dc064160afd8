// A bounded runner of per-target jobs: up to N targets checked at once on worker threads of
// this process that live for the run, targets pulled from their source only as jobs free up, each
// finished job handed on at once on the caller's thread, and a light summary per target kept for
// the end. A job's own exceptions are its own to catch (jobs are expected to raise nothing but
// std::bad_alloc); starting a worker's thread may raise std::system_error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "check/inputs/Targets.h"

namespace check::fleet {

inline constexpr int DefaultJobs = 8;
inline constexpr int MaxJobs = 64;

// The order finished jobs are handed on in.
enum class HandOrder {
  AsEnded,  // at once, as each ends (JSON Lines)
  AsGiven,  // in the targets' order: a job that ends early waits for the ones before it
};

struct JobLimits {
  int Jobs = DefaultJobs;  // 1 to MaxJobs
  HandOrder Order = HandOrder::AsEnded;
  // AsGiven only: the most targets started and not yet handed on, so the most payloads held
  // while an earlier target is still running; 0 means 4 × Jobs.
  std::size_t Window = 0;
  // A job still running this long after it started is given up: its slot goes to the next
  // target and Abandon stands in for its payload. None: jobs are waited for however long.
  std::optional<std::chrono::milliseconds> Deadline;
  // The whole run's end: a job still running then is given up as at its Deadline, and a target
  // pulled after it goes to Abandon without being started. None: the run ends when its jobs do.
  std::optional<std::chrono::steady_clock::time_point> Ends;
  // An early end (a signal from another thread, an output that no longer gets through): looked
  // at before each pull and every StopPoll while jobs run. From the first answer no target is
  // pulled, and a job still running that long after it is given up as at its Deadline.
  // Nothing: go on. None: the run is never stopped early.
  std::function<std::optional<std::chrono::milliseconds>()> Stopped;
};

// How often a run with JobLimits::Stopped looks at it while it waits for its jobs.
inline constexpr std::chrono::milliseconds StopPoll{20};

// What a run does per target. `Payload` is the heavy result of one target (its whole report);
// `Summary` the light part kept to the end (a line of the summary table), default-constructible.
template <typename Payload, typename Summary>
struct JobHooks {
  // On the job's own thread, several at once. Must not throw. Whatever it refers to must outlive
  // the run, and, for a job given up, the job itself.
  std::function<Payload(const Target& target)> Work;
  // On the caller's thread, for a job given up at the deadline, and for a target that the
  // run's end left unstarted; needed only with a Deadline or an Ends.
  // Neither this nor Ended may throw: the run's threads would be left joinable.
  std::function<Payload(const Target& target)> Abandon;
  // On the caller's thread, one at a time, once per target, in the order of JobLimits::Order.
  // `index` counts targets as they were pulled, from 0. The payload is dropped when it returns.
  std::function<Summary(std::size_t index, const Target& target, Payload&& payload)> Ended;
};

template <typename Summary>
struct JobsResult {
  // One per target pulled, in the order pulled; none kept where Summary is an empty type (a
  // run that keeps nothing per target), whose count is Pulled all the same.
  std::vector<Summary> InOrder;
  std::size_t Pulled = 0;             // targets pulled from the source
  std::optional<TargetsError> Error;  // the source's refusal, which stopped the pulling
  std::size_t Abandoned = 0;          // jobs given up at the deadline
  std::size_t MostAtOnce = 0;         // the most jobs that ran at the same time
};

// Pulls targets from `source` and runs `hooks.Work` on each, on worker threads that live for the
// run, with at most `limits.Jobs` running at once; a slow target holds up no other (with AsGiven,
// none past the Window). Workers are started as targets need them, at most min(Jobs, targets
// pulled), and each takes the next target when its job ends. When the source gives an error, no
// further target is pulled; the jobs already running end and are handed on, and the error is
// returned. Held at any time: at most Jobs running jobs with their targets (AsGiven: Window
// payloads waiting), plus one Summary per target pulled unless Summary is an empty type. A job
// given up at its deadline frees its slot at once but not its worker, which may be stuck in the
// library: that worker is detached, ends when its Work returns (its payload dropped), and a new
// worker is started for the next target that needs one. So the threads started in a run are at
// most min(Jobs, targets pulled) plus one per job given up.
template <typename Payload, typename Summary>
JobsResult<Summary> RunJobs(TargetSource& source, const JobLimits& limits,
                            const JobHooks<Payload, Summary>& hooks) {
  using Clock = std::chrono::steady_clock;
  struct Job {
    Target Of;
    std::size_t Index = 0;
    Clock::time_point Deadline{};
    std::optional<Payload> Result;      // set under Shared::Mutex when Work returns
    bool GivenUp = false;               // under Shared::Mutex
    std::optional<std::size_t> Worker;  // under Shared::Mutex: the worker that took it
  };
  struct Shared {
    std::mutex Mutex;
    std::condition_variable Ended;           // the runner's wait: a job's Work returned
    std::condition_variable Queued;          // the workers' wait: a job to take, or the run's end
    std::deque<std::shared_ptr<Job>> Queue;  // started, not yet taken by a worker
    std::deque<std::size_t> Finished;        // indexes of jobs whose Work returned
    bool Closing = false;
  };
  // A worker: takes queued jobs until the run ends, or until a job of its own is given up.
  const auto serve = [](std::shared_ptr<Shared> shared, std::size_t worker,
                        std::function<Payload(const Target&)> work) {
    std::unique_lock<std::mutex> lock(shared->Mutex);
    for (;;) {
      shared->Queued.wait(lock, [&] { return shared->Closing || !shared->Queue.empty(); });
      if (shared->Queue.empty()) {
        return;
      }
      const std::shared_ptr<Job> job = std::move(shared->Queue.front());
      shared->Queue.pop_front();
      if (job->GivenUp) {
        continue;  // given up before any worker took it
      }
      job->Worker = worker;
      lock.unlock();
      std::optional<Payload> payload(work(job->Of));
      lock.lock();
      if (job->GivenUp) {
        // The runner has replaced this worker; the payload goes with it.
        lock.unlock();
        return;
      }
      job->Result = std::move(payload);
      shared->Finished.push_back(job->Index);
      shared->Ended.notify_all();
    }
  };

  const std::size_t slots = static_cast<std::size_t>(limits.Jobs < 1         ? 1
                                                     : limits.Jobs > MaxJobs ? MaxJobs
                                                                             : limits.Jobs);
  const std::size_t window = limits.Order == HandOrder::AsEnded ? slots
                             : limits.Window != 0               ? limits.Window
                                                                : 4 * slots;
  auto shared = std::make_shared<Shared>();
  std::map<std::size_t, std::shared_ptr<Job>> running;
  std::map<std::size_t, std::pair<Target, Payload>> waiting;  // AsGiven: ended, not handed on
  // Every worker started; a replaced one's thread is detached, leaving it not joinable.
  std::vector<std::thread> workers;
  // Workers not replaced: each is idle or runs one of `running`, so there are never fewer than
  // the jobs running and a queued job always has a worker to take it.
  std::size_t liveWorkers = 0;
  JobsResult<Summary> result;
  std::size_t pulled = 0;
  std::size_t nextToHand = 0;  // AsGiven: the next index to hand on
  std::size_t handed = 0;
  bool sourceDone = false;
  std::optional<Clock::time_point> stoppedAt;  // when the jobs running at a stop are given up

  constexpr bool keepSummaries = !std::is_empty_v<Summary>;
  const auto keep = [&](std::size_t index, Summary summary) {
    if constexpr (keepSummaries) {
      result.InOrder[index] = std::move(summary);
    }
  };
  const auto handOn = [&](std::size_t index, Target target, Payload payload) {
    if (limits.Order == HandOrder::AsEnded) {
      keep(index, hooks.Ended(index, target, std::move(payload)));
      ++handed;
      return;
    }
    waiting.emplace(index, std::make_pair(std::move(target), std::move(payload)));
    for (auto next = waiting.find(nextToHand); next != waiting.end();
         next = waiting.find(nextToHand)) {
      keep(nextToHand, hooks.Ended(nextToHand, next->second.first, std::move(next->second.second)));
      waiting.erase(next);
      ++nextToHand;
      ++handed;
    }
  };

  // Once stopped: nothing more pulled, and each running job's deadline brought forward.
  const auto lookForStop = [&] {
    if (stoppedAt || !limits.Stopped) {
      return;
    }
    const std::optional<std::chrono::milliseconds> grace = limits.Stopped();
    if (!grace) {
      return;
    }
    stoppedAt = Clock::now() + *grace;
    sourceDone = true;
    for (auto& [index, job] : running) {
      job->Deadline = std::min(job->Deadline, *stoppedAt);
    }
  };

  for (;;) {
    lookForStop();
    // Start jobs while there are free slots (and, in the targets' order, room in the window).
    while (!sourceDone && running.size() < slots && pulled - handed < window) {
      NextTarget next = source.Next();
      if (auto* error = std::get_if<TargetsError>(&next)) {
        result.Error = *error;
        sourceDone = true;
        break;
      }
      if (std::holds_alternative<TargetsEnd>(next)) {
        sourceDone = true;
        break;
      }
      const std::size_t index = pulled++;
      result.Pulled = pulled;
      if constexpr (keepSummaries) {
        result.InOrder.emplace_back();
      }
      if (limits.Ends && Clock::now() >= *limits.Ends) {
        const Target& late = std::get<Target>(next);
        handOn(index, late, hooks.Abandon(late));
        continue;
      }
      auto job = std::make_shared<Job>();
      job->Of = std::move(std::get<Target>(next));
      job->Index = index;
      job->Deadline = Clock::time_point::max();
      if (limits.Deadline) {
        job->Deadline = Clock::now() + *limits.Deadline;
      }
      if (limits.Ends) {
        job->Deadline = std::min(job->Deadline, *limits.Ends);
      }
      if (stoppedAt) {
        job->Deadline = std::min(job->Deadline, *stoppedAt);
      }
      running.emplace(index, job);
      result.MostAtOnce = std::max(result.MostAtOnce, running.size());
      if (liveWorkers < running.size()) {
        workers.emplace_back(serve, shared, workers.size(), hooks.Work);
        ++liveWorkers;
      }
      {
        const std::lock_guard<std::mutex> lock(shared->Mutex);
        shared->Queue.push_back(std::move(job));
      }
      shared->Queued.notify_one();
    }
    if (running.empty()) {
      // Nothing runs, so every target pulled has been handed on and the window is empty.
      if (sourceDone) {
        break;
      }
      continue;
    }

    // Wait for a job to end, or for the nearest deadline.
    std::vector<std::size_t> finished;
    std::vector<std::size_t> overdue;
    {
      std::unique_lock<std::mutex> lock(shared->Mutex);
      const auto anyFinished = [&] { return !shared->Finished.empty(); };
      if (limits.Deadline || limits.Ends || limits.Stopped) {
        Clock::time_point nearest = Clock::time_point::max();
        for (const auto& [index, job] : running) {
          nearest = std::min(nearest, job->Deadline);
        }
        if (limits.Stopped && !stoppedAt) {
          nearest = std::min(nearest, Clock::now() + StopPoll);
        }
        shared->Ended.wait_until(lock, nearest, anyFinished);
        const Clock::time_point now = Clock::now();
        for (const auto& [index, job] : running) {
          if (!job->Result && now >= job->Deadline) {
            job->GivenUp = true;
            overdue.push_back(index);
            // Its worker, if one took it, stays with it: the next job gets a new one.
            if (job->Worker) {
              workers[*job->Worker].detach();
              --liveWorkers;
            }
          }
        }
      } else {
        shared->Ended.wait(lock, anyFinished);
      }
      finished.assign(shared->Finished.begin(), shared->Finished.end());
      shared->Finished.clear();
    }
    for (const std::size_t index : finished) {
      const std::shared_ptr<Job> job = running.at(index);
      running.erase(index);
      handOn(index, std::move(job->Of), std::move(*job->Result));
    }
    lookForStop();
    for (const std::size_t index : overdue) {
      const std::shared_ptr<Job> job = running.at(index);
      running.erase(index);
      ++result.Abandoned;
      Payload stand = hooks.Abandon(job->Of);
      handOn(index, job->Of, std::move(stand));
    }
  }
  {
    const std::lock_guard<std::mutex> lock(shared->Mutex);
    shared->Closing = true;
  }
  shared->Queued.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) {
      worker.join();
    }
  }
  return result;
}

}  // namespace check::fleet
