// The bridge's operating-system needs on POSIX: dlopen, open and fstat, the environment,
// lstat and mkdir. Where the bridge's own file is comes from a file of its own (OwnPath.cpp),
// since a Winelib build finds it otherwise; the claims of database files (FileClaims.cpp) and
// the sockets a thread waits on (SocketWait.cpp) have files of their own.
#include "clientlib/bridge/Host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

}  // namespace bridge::host
