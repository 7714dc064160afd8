// The watchdog's thread: waits for the armed call's limit, then for its grace.
#include "check/run/Watchdog.h"

#include <utility>

namespace support {

Watchdog::Watchdog(Milliseconds limit, std::function<void()> onLimit,
                   std::function<void()> onOverrun)
    : limit_(limit),
      onLimit_(std::move(onLimit)),
      onOverrun_(std::move(onOverrun)),
      thread_([this] { Watch(); }) {}

Watchdog::~Watchdog() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Watchdog::Arm(Milliseconds grace) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    expired_ = false;
    ++generation_;
    deadline_ = Clock::now() + limit_;
    grace_ = grace;
  }
  changed_.notify_all();
}

bool Watchdog::Disarm() {
  std::unique_lock<std::mutex> lock(mutex_);
  armed_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !inLimit_; });
  return expired_;
}

void Watchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || armed_; });
    if (stopping_) {
      return;
    }
    const unsigned long generation = generation_;
    const auto stillThisCall = [this, generation] {
      return stopping_ || !armed_ || generation_ != generation;
    };
    if (changed_.wait_until(lock, deadline_, stillThisCall)) {
      continue;
    }
    expired_ = true;
    inLimit_ = true;
    lock.unlock();
    if (onLimit_) {
      onLimit_();
    }
    lock.lock();
    inLimit_ = false;
    changed_.notify_all();
    if (onOverrun_ && !changed_.wait_until(lock, deadline_ + grace_, stillThisCall)) {
      lock.unlock();
      onOverrun_();
      lock.lock();
    }
    changed_.wait(lock, stillThisCall);
  }
}

}  // namespace support
