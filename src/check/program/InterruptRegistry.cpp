// The registry of the runs under way that a signal interrupts.
#include "check/program/InterruptRegistry.h"

namespace check {

std::optional<std::vector<InterruptedRun>> InterruptRegistry::Interrupt(
    int signal, const std::string& signalName) {
  if (!active_.load()) {
    return std::nullopt;
  }
  int none = 0;
  signal_.compare_exchange_strong(none, signal);
  std::vector<InterruptedRun> states;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, run] : running_) {
    if (std::optional<InterruptedRun> state = run->Interrupt(signal, signalName)) {
      interrupted_.insert_or_assign(key, *state);
      states.push_back(std::move(*state));
    }
  }
  return states;
}

void InterruptRegistry::Start(bool oneReport) {
  oneReport_.store(oneReport);
  active_.store(true);
}

void InterruptRegistry::Join(const void* key, std::shared_ptr<Interruption> run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_[key] = std::move(run);
}

void InterruptRegistry::Leave(const void* key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_.erase(key);
  interrupted_.erase(key);
}

std::optional<InterruptedRun> InterruptRegistry::TakeInterrupted(const void* key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = interrupted_.find(key);
  if (found == interrupted_.end()) {
    return std::nullopt;
  }
  InterruptedRun state = std::move(found->second);
  interrupted_.erase(found);
  return state;
}

}  // namespace check
