// The one registry of every target's run under way, for the program's interrupt thread: a
// signal reaches each of them, whichever form the output takes.
// Raises nothing but std::bad_alloc; a run that left the registry is never reached again.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/run/Interruption.h"

namespace check {

// Thread-safe. The pipeline starts it, and each target's run (the load of a run of one
// interactive target too) joins it while it goes.
class InterruptRegistry {
 public:
  // On the interrupt's thread. Nothing when no pipeline runs. Otherwise records `signal`, so
  // that no further target is started, interrupts every run that has joined (see
  // Interruption::Interrupt) and gives the states those runs stood in, in no set order; empty
  // when none was under way.
  std::optional<std::vector<InterruptedRun>> Interrupt(int signal, const std::string& signalName);

  // The signal that interrupted the pipeline; 0 when none.
  int Signal() const { return signal_.load(); }

  // True when the program's end writes the one report of a single interactive run itself
  // (ProgramEnd): an interrupt then ends the program through EndInterruptedProgram.
  bool EndsWithOneReport() const { return oneReport_.load(); }

  // The pipeline's own: it runs (`oneReport` as above); a run joins and leaves under a key
  // of its own.
  void Start(bool oneReport);
  void Join(const void* key, std::shared_ptr<Interruption> run);
  void Leave(const void* key);

  // The state that Interrupt left the run joined under `key` in, taken out (so that a run given
  // up before it came back is reported as the signal left it); nothing when the signal did not
  // reach that run (it had ended by itself, or none came). The pipeline's own.
  std::optional<InterruptedRun> TakeInterrupted(const void* key);

 private:
  std::atomic<bool> active_{false};
  std::atomic<bool> oneReport_{false};
  std::atomic<int> signal_{0};
  std::mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<Interruption>> running_;
  std::unordered_map<const void*, InterruptedRun> interrupted_;
};

}  // namespace check
