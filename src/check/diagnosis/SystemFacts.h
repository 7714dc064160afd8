// What the diagnosis asks of the operating system about files, users and processes: owners and
// modes, what a given user may do with a file, and which process holds a file or a socket.
// One implementation per system (posix/, win32/), chosen by the build.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace check::diagnosis {

struct PathFacts {
  bool Exists = false;
  bool IsRegularFile = false;
  bool IsFolder = false;
  unsigned Uid = 0;
  unsigned Gid = 0;
  unsigned Mode = 0;      // the permission bits, 07777
  std::string OwnerName;  // empty when the user database does not know the owner
  std::string GroupName;
  unsigned long long Size = 0;
  std::optional<std::string> Error;  // why it could not be examined, when it exists but cannot
};

// The facts of `path`, following symbolic links. Raises nothing.
PathFacts ExaminePath(const std::string& path);

// What a file holds that is larger than the bytes asked for.
enum class LargerFile {
  Refused,    // nothing is read: the file is to be read whole or not at all
  CutShort,   // its first bytes are read
  LastBytes,  // its last bytes are read, as for the end of a log
};

struct FileBytes {
  std::optional<std::string> Bytes;  // nothing when refused or not read
  std::optional<std::string> Error;  // the system's reason, when an open or a read failed
};

// The bytes of the regular file at `path` (links followed), at most `most` of them. Refused,
// with Bytes and Error empty: nothing at the path, a folder, a named pipe (FIFO), a device or a
// socket, told from the path's status before it is opened and again from the open file's, so
// that a file put in its place meanwhile is neither waited on nor read; with
// LargerFile::Refused, a file of more than `most` bytes. The open never waits (O_NONBLOCK where
// the system has it), and no more than `most` bytes are read, even from a file that grows.
// Raises nothing.
FileBytes ReadRegularFile(const std::string& path, std::size_t most, LargerFile larger);

struct AccessRights {
  bool Read = false;
  bool Write = false;
  bool Search = false;  // the execute bit, which lets a folder be searched
  // Every folder above the path may be searched by the user; when not, FirstClosedFolder
  // names the first that may not.
  bool FoldersSearchable = false;
  std::optional<std::string> FirstClosedFolder;
};

// What the user `uid` (with its groups in the user database) may do with `path`, read from
// the modes and owners alone, as the system would decide for that user; uid 0 may read and
// write anything whose folders exist. Nothing is opened.
AccessRights RightsOf(const std::string& path, unsigned uid);

unsigned CurrentUserId();
// The folder in which the client library puts its "firebird" lock folder by default: /tmp on
// POSIX (it does not read TMPDIR), the common application data folder on Windows.
std::string LockFolderParent();
// The name of the user `uid`, or its number as text when the user database has none.
std::string UserName(unsigned uid);
// This process's user name on the system, and this machine's name; empty when not known.
std::string SystemUserName();
std::string MachineName();

struct ProcessFacts {
  int Pid = 0;
  std::string Program;   // the process's name
  char State = '?';      // the kernel's state letter: R, S, D, I, T, t, Z ...
  bool Stopped = false;  // T or t: stopped by a signal or a tracer
  unsigned Uid = 0;      // the user it runs as
};

// This process's file descriptors: how many are open against its limit on open files, and
// whether it could open none more (the count's own open failed with "Too many open files").
struct DescriptorUse {
  unsigned long Open = 0;
  unsigned long Limit = 0;
  bool NoneLeft = false;
};
// Nothing where the system does not tell.
std::optional<DescriptorUse> ProcessDescriptors();

// The facts of the process `pid` from /proc; nothing when it is not there.
std::optional<ProcessFacts> DescribeProcess(int pid);

// The value of the environment variable `name` in the process `pid`, where this user may read
// its environment; nothing when it is not set, not readable, or not known on this system.
std::optional<std::string> ProcessVariable(int pid, const std::string& name);

struct FileLockHolder {
  ProcessFacts Process;  // Pid -1 for a lock that belongs to an open file, not a process
  std::string Kind;      // as /proc/locks words it: "POSIX WRITE", "FLOCK READ", ...
  bool ThisProcess = false;
};

// The locks that processes hold on `path` (the same device and inode) now, from /proc/locks;
// empty where there is no such table.
std::vector<FileLockHolder> FileLockHolders(const std::string& path);

}  // namespace check::diagnosis
