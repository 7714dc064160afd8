// The exporter's probe threads: at most a fixed number of probes at once, and a bounded queue
// before them, so that a flood of requests costs no more than that.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace check::exporter {

class ProbeWorkers {
 public:
  // Starts `threads` threads (at least 1) that run what is queued, oldest first; at most
  // `queueLimit` wait for a thread.
  ProbeWorkers(std::size_t threads, std::size_t queueLimit);
  // Stops taking work, lets the threads finish what they run and drops what waits; a thread
  // still inside a call is waited for.
  ~ProbeWorkers();
  ProbeWorkers(const ProbeWorkers&) = delete;
  ProbeWorkers& operator=(const ProbeWorkers&) = delete;

  // Queues `work`; false, having queued nothing, when the queue is full or the workers stop.
  // `work` must not raise.
  bool TrySubmit(std::function<void()> work);

  // How many run now, and how many wait.
  std::size_t Busy() const;
  std::size_t Waiting() const;

 private:
  void Serve();

  const std::size_t queueLimit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace check::exporter
