// The engine's lock folder: the per-user places it may go, and the choice of the first one that
// is, or can be made, the running user's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bridge {

// The per-user folder for the engine's lock files when FIREBIRD_LOCK is not set:
// <runtime dir>/gds32-bridge/firebird-lock, else <cache home>/gds32-bridge/firebird-lock,
// else <home>/.cache/gds32-bridge/firebird-lock, each taken only when absolute (arguments
// may be null). Empty when none of them is usable.
std::string DefaultLockFolder(const char* runtimeDir, const char* cacheHome, const char* home);

// One place for the lock folder: `Folder` itself and `Base`, the folder that the environment
// named, inside which the bridge's folders are made.
struct LockFolderCandidate {
  std::string Folder;
  std::string Base;
};

// Every place for the lock folder, in order of preference, each once (see DefaultLockFolder).
std::vector<LockFolderCandidate> LockFolderCandidates(const char* runtimeDir, const char* cacheHome,
                                                      const char* home);

// What the system says about one path.
struct PathFacts {
  enum class Kind { Missing, Folder, Link, Other, Unknown };
  Kind Type = Kind::Missing;
  unsigned Owner = 0;
  unsigned Mode = 0;   // the permission bits
  std::string Reason;  // the system's reason when Unknown
};

// The system calls the choice needs, handed in so that the rule can be tried on any facts.
struct LockFolderSystem {
  unsigned User = 0;  // the running user
  // The facts of a path; links are followed only when `follow` is true.
  std::function<PathFacts(const std::string& path, bool follow)> Inspect;
  // Makes one folder open to its owner alone; empty on success (an existing one is success),
  // else the system's reason.
  std::function<std::string(const std::string& path)> MakeFolder;
};

// The chosen lock folder, made where needed; when none is usable, Folder is empty and
// PassedOver says, one line a candidate, which folder was tried and why it was passed over.
struct LockFolderChoice {
  std::string Folder;
  std::vector<std::string> PassedOver;
};

// Takes the first candidate that is, or can be made, a folder of the running user's own that
// nobody else may open: every folder from the base down is the user's and writable by nobody
// else, the ones below the base are real folders (not links), and the lock folder itself has
// no permission for group or others. A folder is made only inside one of the user's own.
LockFolderChoice ChooseLockFolder(const std::vector<LockFolderCandidate>& candidates,
                                  const LockFolderSystem& system);

}  // namespace bridge
