// One gathering of the client settings per input for the run, kept under a lock.
#include "check/run/SharedSettings.h"

#include <atomic>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace check {

namespace {

std::atomic<bool> sharing{false};

// Every field that GatherClientSettings reads, so that a different environment or library is
// a different entry.
auto KeyOf(const diagnosis::ClientSettingsInput& input) {
  return std::tie(input.FirebirdVariable, input.FirebirdLockVariable, input.IscUser,
                  input.IscPasswordSet, input.LibraryPath, input.LockFolderParent, input.Uid);
}

struct Shared {
  std::mutex Mutex;
  // Few entries (one in a run): a list searched in order.
  std::vector<std::pair<diagnosis::ClientSettingsInput, diagnosis::ClientSettings>> Gathered;
};

Shared& TheShared() {
  // Never destroyed: a target given up may still be in the diagnosis as the program ends.
  static auto* const shared = new Shared;
  return *shared;
}

}  // namespace

void ShareClientSettings() { sharing.store(true); }

diagnosis::ClientSettings GatherRunSettings(const diagnosis::ClientSettingsInput& input) {
  if (!sharing.load()) {
    return diagnosis::GatherClientSettings(input);
  }
  Shared& shared = TheShared();
  // Gathered under the lock: the targets that start together wait for the first gathering
  // instead of each making its own.
  const std::lock_guard<std::mutex> lock(shared.Mutex);
  for (const auto& [given, settings] : shared.Gathered) {
    if (KeyOf(given) == KeyOf(input)) {
      return settings;
    }
  }
  shared.Gathered.emplace_back(input, diagnosis::GatherClientSettings(input));
  return shared.Gathered.back().second;
}

}  // namespace check
