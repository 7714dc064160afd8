// The bridge's operating-system needs on POSIX: dlopen, open and fstat, the environment,
// lstat and mkdir, and a thread's system call from /proc. Where the bridge's own file is comes from
// a file of its own (OwnPath.cpp), since a Winelib build finds it otherwise.
#include "clientlib/bridge/Host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "clientlib/bridge/rules/Settings.h"
#include "clientlib/bridge/rules/SharedEngine.h"
#include "platform/posix/PosixProgramPath.h"

namespace bridge::host {

std::string OwnProgramPath() { return platform::RunningProgramPath(); }

namespace {

// The text of strerror_r, which is safe on any thread: GNU's form returns it, the XSI form
// writes it into the buffer.
[[maybe_unused]] const char* ErrorText(const char* gnuText, const char*) { return gnuText; }
[[maybe_unused]] const char* ErrorText(int, const char* buffer) { return buffer; }

// Says that the system call `call` failed on `path` with `error`, and why.
std::string Failed(const char* call, const std::string& path, int error) {
  char buffer[256] = {};
  return std::string(call) + "(\"" + path +
         "\") failed: " + ErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileKind::Regular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::Folder;
  }
  if (S_ISFIFO(mode)) {
    return FileKind::Fifo;
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return FileKind::Device;
  }
  if (S_ISSOCK(mode)) {
    return FileKind::Socket;
  }
  return FileKind::Other;
}

FileText Unreadable(std::string reason) {
  FileText result;
  result.Result = FileText::Outcome::Unreadable;
  result.Reason = std::move(reason);
  return result;
}

}  // namespace

FileText ReadFile(const std::string& path, std::uintmax_t limit) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) {
    // A folder on the way that is missing, or is a file, leaves no file at the path either.
    if (errno == ENOENT || errno == ENOTDIR) {
      return {};
    }
    return Unreadable(Failed("open", path, errno));
  }
  struct stat info {};
  if (fstat(file, &info) != 0) {
    const int error = errno;
    close(file);
    return Unreadable(Failed("fstat", path, error));
  }
  const std::string refusal =
      FileRefusal(KindOf(info.st_mode), static_cast<std::uintmax_t>(info.st_size), limit);
  if (!refusal.empty()) {
    close(file);
    return Unreadable(refusal);
  }
  FileText result;
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(file, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      const int error = errno;
      close(file);
      return Unreadable(Failed("read", path, error));
    }
    if (count == 0) {
      break;
    }
    result.Text.append(chunk, static_cast<std::size_t>(count));
    // A file that grows while it is read is held to the same limit.
    if (result.Text.size() > limit) {
      close(file);
      return Unreadable(FileRefusal(FileKind::Regular, result.Text.size(), limit));
    }
  }
  close(file);
  result.Result = FileText::Outcome::Read;
  return result;
}

std::string LibraryFileRefusal(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return {};
  }
  return FileRefusal(KindOf(info.st_mode), 0, 0);
}

bool LeadsThroughLinkLoop(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) != 0 && errno == ELOOP;
}

const char* Environment(const char* name) { return std::getenv(name); }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return home;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

void SetEnvironmentDefault(const char* name, const std::string& value) {
  const char* current = std::getenv(name);
  if (current == nullptr || *current == '\0') {
    setenv(name, value.c_str(), 1);
  }
}

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

namespace {

PathFacts Inspect(const std::string& path, bool follow) {
  struct stat info {};
  PathFacts facts;
  if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
    if (errno == ENOENT) {
      facts.Type = PathFacts::Kind::Missing;
    } else {
      facts.Type = PathFacts::Kind::Unknown;
      facts.Reason = Failed(follow ? "stat" : "lstat", path, errno);
    }
    return facts;
  }
  facts.Type = S_ISDIR(info.st_mode)   ? PathFacts::Kind::Folder
               : S_ISLNK(info.st_mode) ? PathFacts::Kind::Link
                                       : PathFacts::Kind::Other;
  facts.Owner = static_cast<unsigned>(info.st_uid);
  facts.Mode = static_cast<unsigned>(info.st_mode & 07777);
  return facts;
}

std::string MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failed("mkdir", path, errno);
  }
  return {};
}

}  // namespace

LockFolderChoice PrepareLockFolder() {
  const char* given = std::getenv("FIREBIRD_LOCK");
  if (given != nullptr && *given != '\0') {
    return {given, {}};
  }
  const std::string home = HomeFolder();
  LockFolderSystem system;
  system.User = static_cast<unsigned>(geteuid());
  system.Inspect = Inspect;
  system.MakeFolder = MakeFolder;
  return ChooseLockFolder(
      LockFolderCandidates(std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"),
                           home.empty() ? nullptr : home.c_str()),
      system);
}

namespace {

// The reason this thread's latest LoadLibrary failed; empty after one that succeeded. Per
// thread, as dlerror() is, and as the program's own loader keeps it.
thread_local std::string lastLoadError;

}  // namespace

void* LoadLibrary(const std::string& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    lastLoadError = reason != nullptr ? reason : "dlopen(\"" + path + "\") failed with no reason";
  } else {
    lastLoadError.clear();
  }
  return handle;
}

std::string LastLoadError() { return lastLoadError; }

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void UnloadLibrary(void* library) { dlclose(library); }

std::string LibraryFileOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string();
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> ConfigurationFolders(const std::string& folder,
                                              const std::string& libraryFile) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." &&
        IsFile(folder + "/" + name + "/" + std::string(ConfigurationFileName))) {
      names.push_back(name);
    }
  }
  closedir(directory);
  // libfbclient.so.3.0.11 belongs to the folder 3.0.
  const auto so = libraryFile.rfind(".so.");
  if (so != std::string::npos) {
    const std::string version = libraryFile.substr(so + 4);
    const auto second = version.find('.', version.find('.') + 1);
    const std::string majorMinor = version.substr(0, second);
    std::stable_partition(names.begin(), names.end(),
                          [&majorMinor](const std::string& name) { return name == majorMinor; });
  }
  return names;
}

namespace {

// Puts a symbolic link to `target` at `path` in one step: made beside it, then renamed over
// whatever is there.
std::string ReplaceWithLink(const std::string& target, const std::string& path) {
  const std::string fresh = path + ".new" + std::to_string(getpid());
  unlink(fresh.c_str());
  if (symlink(target.c_str(), fresh.c_str()) != 0) {
    return Failed("symlink", fresh, errno);
  }
  if (rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(fresh.c_str());
    return Failed("rename", fresh, error);
  }
  return {};
}

// Writes `text` to `path` in one step: written beside it, then renamed over it.
std::string ReplaceWithText(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".new" + std::to_string(getpid());
  const int descriptor = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return Failed("open", fresh, errno);
  }
  const bool written =
      write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int writeError = errno;
  if (close(descriptor) != 0 || !written) {
    unlink(fresh.c_str());
    return Failed("write", fresh, written ? errno : writeError);
  }
  if (rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(fresh.c_str());
    return Failed("rename", fresh, error);
  }
  return {};
}

}  // namespace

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

std::string PrepareSharedRoot(const std::string& root, const std::optional<std::string>& ownRoot,
                              const std::map<std::string, std::string>& written) {
  std::string reason = MakeFolder(root);
  if (!reason.empty()) {
    return reason;
  }
  if (ownRoot) {
    DIR* directory = opendir(ownRoot->c_str());
    if (directory == nullptr) {
      return Failed("opendir", *ownRoot, errno);
    }
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || written.count(name) != 0) {
        continue;
      }
      reason = ReplaceWithLink(*ownRoot + "/" + name, root + "/" + name);
      if (!reason.empty()) {
        break;
      }
    }
    closedir(directory);
    if (!reason.empty()) {
      return reason;
    }
  }
  for (const auto& [name, text] : written) {
    reason = ReplaceWithText(root + "/" + name, text);
    if (!reason.empty()) {
      return reason;
    }
  }
  return {};
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && IsFile(folder + "/" + name)) {
      names.push_back(name);
    }
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::nullopt;
  }
  std::string result = resolved;
  free(resolved);
  return result;
}

// ---- The sockets that a thread waits on ------------------------------------------------------

namespace {

// The line of /proc/self/task/<thread>/syscall: the number of the system call that the thread
// is blocked in and its six arguments, then its stack and instruction pointers; "-1" and the
// pointers when it is blocked outside a system call, "running" when it runs. Nothing when
// the system does not tell.
std::optional<std::string> SystemCallOf(long thread) {
  std::string path = "/proc/self/task/";
  path += std::to_string(thread);
  path += "/syscall";
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  char buffer[256];
  const ssize_t length = read(descriptor, buffer, sizeof buffer);
  close(descriptor);
  if (length <= 0) {
    return std::nullopt;
  }
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The numbers of such a line: the call's number, its arguments and the two pointers; empty
// for a running thread.
std::vector<long long> NumbersOf(const std::string& line) {
  std::vector<long long> numbers;
  const char* at = line.c_str();
  while (*at != '\0' && *at != '\n') {
    char* end = nullptr;
    const unsigned long long number = std::strtoull(at, &end, 0);
    if (end == at) {
      return {};
    }
    numbers.push_back(static_cast<long long>(number));
    at = end;
    while (*at == ' ') {
      ++at;
    }
  }
  return numbers;
}

// Reads `size` bytes at `address` of this process into `into`, without faulting when they are
// no longer mapped; false when they could not all be read.
bool ReadOwnMemory(unsigned long long address, void* into, std::size_t size) {
  const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) {
    return false;
  }
  const ssize_t read = pread(memory, into, size, static_cast<off_t>(address));
  close(memory);
  return read == static_cast<ssize_t>(size);
}

bool IsOneOf(long long number, std::initializer_list<long> calls) {
  return std::find(calls.begin(), calls.end(), number) != calls.end();
}

// The descriptors that the system call `call` (as NumbersOf gives it) waits on: the first
// argument of a read, write or connect; each entry of the array that a poll is given.
std::vector<int> AwaitedDescriptors(const std::vector<long long>& call) {
  if (IsOneOf(call[0], {SYS_read, SYS_write, SYS_recvfrom, SYS_sendto, SYS_recvmsg, SYS_sendmsg,
                        SYS_connect})) {
    return {static_cast<int>(call[1])};
  }
  // The architectures that have poll besides ppoll give both the same first two arguments.
  constexpr long Polls[] = {SYS_ppoll,
#ifdef SYS_poll
                            SYS_poll
#endif
  };
  if (std::find(std::begin(Polls), std::end(Polls), call[0]) == std::end(Polls)) {
    return {};
  }
  constexpr std::size_t MostEntries = 16;
  pollfd entries[MostEntries] = {};
  const std::size_t count =
      std::min(static_cast<std::size_t>(static_cast<unsigned long long>(call[2])), MostEntries);
  if (!ReadOwnMemory(static_cast<unsigned long long>(call[1]), entries, count * sizeof(pollfd))) {
    return {};
  }
  std::vector<int> descriptors;
  for (std::size_t at = 0; at < count; ++at) {
    if (entries[at].fd >= 0) {
      descriptors.push_back(entries[at].fd);
    }
  }
  return descriptors;
}

}  // namespace

std::optional<long> CurrentThread() { return static_cast<long>(syscall(SYS_gettid)); }

SocketWait ShutDownSocketsAwaitedBy(long thread) {
  const std::optional<std::string> before = SystemCallOf(thread);
  if (!before) {
    return SocketWait::Unknown;
  }
  const std::vector<long long> call = NumbersOf(*before);
  // A call, its six arguments and the two pointers; a thread outside a call has none.
  if (call.size() < 9 || call[0] < 0) {
    return SocketWait::NotWaiting;
  }
  // Copies of the descriptors hold their sockets while they are checked, even should the
  // thread's own numbers be closed meanwhile.
  std::vector<int> held;
  for (const int descriptor : AwaitedDescriptors(call)) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      continue;
    }
    struct stat facts = {};
    if (fstat(copy, &facts) == 0 && S_ISSOCK(facts.st_mode)) {
      held.push_back(copy);
    } else {
      close(copy);
    }
  }
  // The thread still in the very same wait (call, arguments, stack and instruction pointers)
  // has not left it, so the copies hold the sockets it waits on.
  bool shut = false;
  if (!held.empty() && SystemCallOf(thread) == before) {
    for (const int copy : held) {
      shut = shutdown(copy, SHUT_RDWR) == 0 || shut;
    }
  }
  for (const int copy : held) {
    close(copy);
  }
  return shut ? SocketWait::ShutDown : SocketWait::NotWaiting;
}

}  // namespace bridge::host
