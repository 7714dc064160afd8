// The claims of database files for a lock folder on POSIX: open file description locks on
// byte ranges that name the folder, held for the process's life.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "clientlib/bridge/Host.h"
#include "clientlib/bridge/rules/SharedEngine.h"

namespace bridge::host {

namespace {

// The files this process has claimed, by device and inode, each held open for its lock.
std::mutex claimsMutex;
std::map<std::pair<dev_t, ino_t>, int> claims;

// A number naming the lock folder: its device and inode, or its name while it does not exist.
std::uint64_t FolderKey(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    return static_cast<std::uint64_t>(info.st_dev) * 1000003u ^
           static_cast<std::uint64_t>(info.st_ino);
  }
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : folder) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}

struct flock RangeLock(short type, const ByteRange& range) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(range.Start);
  lock.l_len = static_cast<off_t>(range.Length);
  return lock;
}

// Whether another process holds a lock somewhere in `range` of the file open as `descriptor`.
bool HeldByOther(int descriptor, const ByteRange& range) {
  if (range.Length == 0) {
    return false;
  }
  struct flock probe = RangeLock(F_WRLCK, range);
  return fcntl(descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

std::string ClaimDatabaseFile(const std::string& path, const std::string& lockFolder) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return {};
  }
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(descriptor);
    return {};
  }
  const std::lock_guard<std::mutex> lock(claimsMutex);
  if (claims.count({info.st_dev, info.st_ino}) != 0) {
    close(descriptor);
    return {};
  }
  const Claim claim = ClaimFor(FolderKey(lockFolder));
  struct flock own = RangeLock(F_RDLCK, claim.Own);
  if (fcntl(descriptor, F_OFD_SETLK, &own) != 0) {
    // A file system without such locks: the claim cannot be made, nor seen by others.
    close(descriptor);
    return {};
  }
  // Made before the others are looked for: of two processes claiming at once with different
  // folders, each sees the other's, and both are refused rather than both let in.
  if (HeldByOther(descriptor, claim.Before) || HeldByOther(descriptor, claim.After)) {
    close(descriptor);
    return "Another process has it open with the engine's lock files in another folder; the two "
           "engines would not see each other's changes and would damage the file. Give every "
           "process that opens it the same FIREBIRD_LOCK (this one's is \"" +
           lockFolder + "\").";
  }
  claims.emplace(std::make_pair(info.st_dev, info.st_ino), descriptor);
  return {};
}

}  // namespace bridge::host
