// The probe threads and their bounded queue.
#include "check/exporter/ProbeWorkers.h"

#include <algorithm>

namespace check::exporter {

// Runs submitted work on a fixed set of threads, oldest first, with a bound on what may wait.
// TrySubmit, Serve and the destructor share queue_, busy_ and stopping_ under mutex_, and wake_
// tells sleeping threads that one of them changed.
ProbeWorkers::ProbeWorkers(std::size_t threads, std::size_t queueLimit) : queueLimit_(queueLimit) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { Serve(); });
  }
}

ProbeWorkers::~ProbeWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

bool ProbeWorkers::TrySubmit(std::function<void()> work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      return false;
    }
    // A free thread takes the work at once; otherwise it waits if there is room.
    const std::size_t idle = threads_.size() - busy_;
    // Queued work that an idle thread has yet to pick up does not count against the limit: with 2
    // threads, 1 busy and a limit of 16, the queue takes 17 entries.
    if (queue_.size() >= idle + queueLimit_) {
      return false;
    }
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

std::size_t ProbeWorkers::Busy() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

std::size_t ProbeWorkers::Waiting() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void ProbeWorkers::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      return;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    // Run without the lock, so that other threads can submit, count and take work meanwhile.
    work();
    lock.lock();
    --busy_;
  }
}

}  // namespace check::exporter
