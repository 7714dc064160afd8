// Files, users and processes on POSIX: stat, the user and group databases, /proc.
#include "check/diagnosis/SystemFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace check::diagnosis {

namespace {

// The groups of `uid` in the user database, its primary group first; empty when unknown.
std::vector<gid_t> GroupsOf(unsigned uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// The permission class of `facts` that applies to `uid` with `groups`: 6 owner, 3 group,
// 0 others (the shift of its bits).
int ClassShift(const struct stat& facts, unsigned uid, const std::vector<gid_t>& groups) {
  if (facts.st_uid == uid) {
    return 6;
  }
  for (gid_t group : groups) {
    if (facts.st_gid == group) {
      return 3;
    }
  }
  return 0;
}

bool Allows(const struct stat& facts, unsigned uid, const std::vector<gid_t>& groups,
            unsigned bit) {
  if (uid == 0) {
    // The superuser needs an execute bit somewhere only to run files; for reading, writing and
    // searching the bits do not bind it.
    return true;
  }
  return ((facts.st_mode >> ClassShift(facts, uid, groups)) & bit) != 0;
}

std::string GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return entry.gr_name;
}

std::string KnownUserName(unsigned uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return entry.pw_name;
}

}  // namespace

PathFacts ExaminePath(const std::string& path) {
  PathFacts facts;
  struct stat state {};
  if (stat(path.c_str(), &state) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      facts.Exists = true;
      facts.Error = std::strerror(errno);
    }
    return facts;
  }
  facts.Exists = true;
  facts.IsRegularFile = S_ISREG(state.st_mode);
  facts.IsFolder = S_ISDIR(state.st_mode);
  facts.Uid = state.st_uid;
  facts.Gid = state.st_gid;
  facts.Mode = state.st_mode & 07777;
  facts.OwnerName = KnownUserName(state.st_uid);
  facts.GroupName = GroupName(state.st_gid);
  facts.Size = static_cast<unsigned long long>(state.st_size);
  return facts;
}

FileBytes ReadRegularFile(const std::string& path, std::size_t most, LargerFile larger) {
  FileBytes result;
  const auto acceptable = [&](const struct stat& state) {
    return S_ISREG(state.st_mode) &&
           (larger != LargerFile::Refused || static_cast<std::uintmax_t>(state.st_size) <= most);
  };
  struct stat before {};
  if (stat(path.c_str(), &before) != 0 || !acceptable(before)) {
    return result;
  }
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      result.Error = std::strerror(errno);
    }
    return result;
  }
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0 || !acceptable(opened)) {
    close(descriptor);
    return result;
  }
  if (larger == LargerFile::LastBytes && static_cast<std::uintmax_t>(opened.st_size) > most &&
      lseek(descriptor, opened.st_size - static_cast<off_t>(most), SEEK_SET) < 0) {
    result.Error = std::strerror(errno);
    close(descriptor);
    return result;
  }
  std::string bytes;
  char chunk[8192];
  while (bytes.size() < most) {
    const ssize_t got = read(descriptor, chunk, std::min(sizeof chunk, most - bytes.size()));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      result.Error = std::strerror(errno);
      close(descriptor);
      return result;
    }
    if (got == 0) {
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(descriptor);
  result.Bytes = std::move(bytes);
  return result;
}

AccessRights RightsOf(const std::string& path, unsigned uid) {
  AccessRights rights;
  const std::vector<gid_t> groups = GroupsOf(uid);
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  rights.FoldersSearchable = true;
  std::filesystem::path folder;
  for (auto part = absolute.begin(); part != absolute.end(); ++part) {
    if (std::next(part) == absolute.end()) {
      break;
    }
    folder /= *part;
    struct stat state {};
    if (stat(folder.c_str(), &state) != 0 || !Allows(state, uid, groups, 1)) {
      rights.FoldersSearchable = false;
      rights.FirstClosedFolder = folder.string();
      return rights;
    }
  }
  struct stat state {};
  if (stat(absolute.c_str(), &state) != 0) {
    return rights;
  }
  rights.Read = Allows(state, uid, groups, 4);
  rights.Write = Allows(state, uid, groups, 2);
  rights.Search = uid == 0 ? (state.st_mode & 0111) != 0 || S_ISDIR(state.st_mode)
                           : Allows(state, uid, groups, 1);
  return rights;
}

unsigned CurrentUserId() { return geteuid(); }

std::string LockFolderParent() { return "/tmp"; }

std::string UserName(unsigned uid) {
  const std::string name = KnownUserName(uid);
  return name.empty() ? std::to_string(uid) : name;
}

std::string SystemUserName() { return KnownUserName(geteuid()); }

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::optional<ProcessFacts> DescribeProcess(int pid) {
  // Read whole: the name between the first '(' and the last ')' is the program's own, and may
  // hold a newline or a ')' of its own.
  const FileBytes stat =
      ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096, LargerFile::CutShort);
  if (!stat.Bytes) {
    return std::nullopt;
  }
  const std::string& line = *stat.Bytes;
  ProcessFacts facts;
  facts.Pid = pid;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 2 >= line.size()) {
    return std::nullopt;
  }
  facts.Program = line.substr(open + 1, close - open - 1);
  facts.State = line[close + 2];
  facts.Stopped = facts.State == 'T' || facts.State == 't';
  struct stat owner {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) == 0) {
    facts.Uid = owner.st_uid;
  }
  return facts;
}

std::optional<std::string> ProcessVariable(int pid, const std::string& name) {
  // NAME=value texts, each ended by a NUL; a process's environment is rarely near 1 MiB.
  const FileBytes environment =
      ReadRegularFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20, LargerFile::CutShort);
  if (!environment.Bytes) {
    return std::nullopt;
  }
  const std::string& text = *environment.Bytes;
  const std::string start = name + "=";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    if (text.compare(at, start.size(), start) == 0) {
      return text.substr(at + start.size(), end - at - start.size());
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::vector<FileLockHolder> FileLockHolders(const std::string& path) {
  std::vector<FileLockHolder> holders;
  struct stat state {};
  if (stat(path.c_str(), &state) != 0) {
    return holders;
  }
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(state.st_dev), minor(state.st_dev),
                static_cast<unsigned long long>(state.st_ino));
  std::ifstream table("/proc/locks");
  std::string line;
  // A line: "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->".
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, type, mode, access, pid, file;
    fields >> slot >> type;
    if (type == "->") {
      continue;
    }
    fields >> mode >> access >> pid >> file;
    if (file != device) {
      continue;
    }
    FileLockHolder holder;
    holder.Kind = type + " " + access;
    holder.Process.Pid = std::atoi(pid.c_str());
    if (const auto process = DescribeProcess(holder.Process.Pid);
        process && holder.Process.Pid > 0) {
      holder.Process = *process;
    }
    holder.ThisProcess = holder.Process.Pid == getpid();
    holders.push_back(holder);
  }
  return holders;
}

std::optional<DescriptorUse> ProcessDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::nullopt;
  }
  DescriptorUse use;
  use.Limit = static_cast<unsigned long>(limit.rlim_cur);
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    if (errno != EMFILE && errno != ENFILE) {
      return std::nullopt;
    }
    use.NoneLeft = true;
    use.Open = use.Limit;
    return use;
  }
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') {
      ++use.Open;
    }
  }
  closedir(folder);
  --use.Open;  // the folder's own descriptor
  return use;
}

}  // namespace check::diagnosis
