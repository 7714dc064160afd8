// Chooses the engine's lock folder among the per-user candidates, on the facts handed in.
#include "clientlib/bridge/rules/LockFolder.h"

#include <cstdio>

#include "clientlib/bridge/rules/Text.h"

namespace bridge {

namespace {

using text::Inside;
using text::IsAbsolute;
using text::Quoted;
using text::WithoutTrailingSlashes;

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Why the existing folder `path` (described by `facts`) cannot hold or be the lock folder;
// empty when it can. `forbidden` are the permission bits that nobody but the user may have.
std::string FolderFault(const std::string& path, const PathFacts& facts, unsigned user,
                        unsigned forbidden) {
  switch (facts.Type) {
    case PathFacts::Kind::Folder:
      break;
    case PathFacts::Kind::Link:
      return Quoted(path) + " is a symbolic link, not a folder.";
    case PathFacts::Kind::Other:
      return Quoted(path) + " is not a folder.";
    case PathFacts::Kind::Unknown:
      return Quoted(path) + " cannot be examined: " + facts.Reason + ".";
    case PathFacts::Kind::Missing:
      return Quoted(path) + " does not exist.";
  }
  if (facts.Owner != user) {
    return Quoted(path) + " belongs to user " + std::to_string(facts.Owner) +
           ", not to the running user " + std::to_string(user) + ".";
  }
  if ((facts.Mode & forbidden) != 0) {
    return Quoted(path) + " is open to other users (mode " + Octal(facts.Mode) + ").";
  }
  return {};
}

// The folders still to be made for `candidate`, outermost first, or why it is not usable.
struct Judgement {
  std::string Fault;
  std::vector<std::string> ToMake;
};

Judgement Judge(const LockFolderCandidate& candidate, const LockFolderSystem& system) {
  constexpr unsigned WritableByOthers = 0022;
  constexpr unsigned OpenToOthers = 0077;
  Judgement judgement;
  // The base as the environment names it, links followed; when it is missing, the nearest
  // folder above it that exists is the one the new folders are made in.
  std::string existing = candidate.Base;
  PathFacts facts = system.Inspect(existing, true);
  std::vector<std::string> missing;
  while (facts.Type == PathFacts::Kind::Missing && existing != "/") {
    missing.insert(missing.begin(), existing);
    existing = ParentOf(existing);
    facts = system.Inspect(existing, true);
  }
  judgement.Fault = FolderFault(existing, facts, system.User, WritableByOthers);
  if (!judgement.Fault.empty()) {
    return judgement;
  }
  judgement.ToMake = missing;
  // Below the base: the bridge's own folders, which must be real folders, not links.
  const std::string bridgeFolder = ParentOf(candidate.Folder);
  for (const std::string& path : {bridgeFolder, candidate.Folder}) {
    if (!judgement.ToMake.empty()) {
      judgement.ToMake.push_back(path);
      continue;
    }
    facts = system.Inspect(path, false);
    if (facts.Type == PathFacts::Kind::Missing) {
      judgement.ToMake.push_back(path);
      continue;
    }
    judgement.Fault = FolderFault(path, facts, system.User,
                                  path == candidate.Folder ? OpenToOthers : WritableByOthers);
    if (!judgement.Fault.empty()) {
      return judgement;
    }
  }
  return judgement;
}

}  // namespace

std::vector<LockFolderCandidate> LockFolderCandidates(const char* runtimeDir, const char* cacheHome,
                                                      const char* home) {
  std::vector<LockFolderCandidate> candidates;
  const auto add = [&candidates](const std::string& base) {
    const std::string trimmed = base.size() > 1 ? std::string(WithoutTrailingSlashes(base)) : base;
    for (const LockFolderCandidate& known : candidates) {
      if (known.Base == trimmed) {
        return;
      }
    }
    candidates.push_back({Inside(trimmed, "gds32-bridge/firebird-lock"), trimmed});
  };
  if (runtimeDir != nullptr && IsAbsolute(runtimeDir)) {
    add(runtimeDir);
  }
  if (cacheHome != nullptr && IsAbsolute(cacheHome)) {
    add(cacheHome);
  }
  if (home != nullptr && IsAbsolute(home)) {
    add(Inside(home, ".cache"));
  }
  return candidates;
}

std::string DefaultLockFolder(const char* runtimeDir, const char* cacheHome, const char* home) {
  const auto candidates = LockFolderCandidates(runtimeDir, cacheHome, home);
  return candidates.empty() ? std::string() : candidates.front().Folder;
}

LockFolderChoice ChooseLockFolder(const std::vector<LockFolderCandidate>& candidates,
                                  const LockFolderSystem& system) {
  LockFolderChoice choice;
  if (candidates.empty()) {
    choice.PassedOver.push_back(
        "XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME name no absolute folder.");
    return choice;
  }
  for (const LockFolderCandidate& candidate : candidates) {
    Judgement judgement = Judge(candidate, system);
    std::string fault = judgement.Fault;
    for (const std::string& path : judgement.ToMake) {
      if (!fault.empty()) {
        break;
      }
      const std::string reason = system.MakeFolder(path);
      if (!reason.empty()) {
        fault = Quoted(path) + " could not be made: " + reason + ".";
      }
    }
    // What was made, or was there already, is judged again as it now stands.
    if (fault.empty() && !judgement.ToMake.empty()) {
      judgement = Judge(candidate, system);
      fault = judgement.Fault;
      if (fault.empty() && !judgement.ToMake.empty()) {
        fault = Quoted(judgement.ToMake.front()) + " is still missing after it was made.";
      }
    }
    if (fault.empty()) {
      choice.Folder = candidate.Folder;
      return choice;
    }
    choice.PassedOver.push_back(Quoted(candidate.Folder) + ": " + fault);
  }
  return choice;
}

}  // namespace bridge
