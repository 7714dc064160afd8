// What the bridge needs from the operating system: its own file, the settings file, the
// environment, folders, paths, the dynamic loader for the client library, and the sockets
// that a thread waits on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clientlib/bridge/rules/LockFolder.h"

namespace bridge::host {

// The path of the bridge's own file as the loader opened it, made absolute; empty when the
// loader cannot tell.
std::string OwnPath();

// The path of the running program's file, links resolved; empty when the system cannot tell.
// For the programs built beside the bridge, whose folder stands for the bridge's.
std::string OwnProgramPath();

// The outcome of reading a whole file.
struct FileText {
  enum class Outcome { Read, Missing, Unreadable };
  Outcome Result = Outcome::Missing;
  std::string Text;    // the file's bytes when Read
  std::string Reason;  // the system's reason, or the bridge's refusal, when Unreadable
};
// Reads the regular file at `path` (links followed) of at most `limit` bytes. Missing when
// nothing is there (or a folder on the way is no folder). Anything else there (a folder, a
// named pipe, a device), a larger file or one the user may not read is Unreadable, with the
// reason; a named pipe is never waited on.
FileText ReadFile(const std::string& path, std::uintmax_t limit);

// Why the library file at `path` is not loaded: it exists but is no regular file (links
// followed). Empty when it is one, or when the system cannot tell (the loader then says).
std::string LibraryFileRefusal(const std::string& path);

// Whether resolving `path` (or a folder on its way) runs into a loop of symbolic links.
bool LeadsThroughLinkLoop(const std::string& path);

// The environment variable's value, or null when it is not set.
const char* Environment(const char* name);

// The user's home folder: HOME, else the account's entry; empty when neither is known.
std::string HomeFolder();

// Sets the environment variable `name` to `value` unless it is already set to a non-empty
// text. Meant for the first call of the bridge, before the client library is loaded.
void SetEnvironmentDefault(const char* name, const std::string& value);

// Sets the environment variable `name` to `value`, whatever it held.
void SetEnvironment(const char* name, const std::string& value);

// The engine's lock folder: FIREBIRD_LOCK when it is set, else the folder that
// ChooseLockFolder takes among the per-user candidates, made where needed. When none is
// usable, Folder is empty and PassedOver says why.
LockFolderChoice PrepareLockFolder();

// Opens the library at `path` with the system loader: its handle, or null when it could not
// be opened, with the loader's reason in LastLoadError.
void* LoadLibrary(const std::string& path);

// The loader's reason why this thread's latest LoadLibrary failed; empty after one that
// succeeded. The program's own loader reports its failures the same way.
std::string LastLoadError();

// The address of the exported `name` in `library`, or null.
void* FindSymbol(void* library, const char* name);

// The file of the loaded library that holds `address`, links resolved; empty when the loader
// cannot tell.
std::string LibraryFileOf(const void* address);

// The names of the folders in `folder` that hold a firebird.conf, the one named after the
// version in `libraryFile`'s name (libfbclient.so.3.0.11: "3.0") first; empty when none.
std::vector<std::string> ConfigurationFolders(const std::string& folder,
                                              const std::string& libraryFile);

// Whether `path` is a regular file (links followed).
bool IsFile(const std::string& path);

// Makes `root` (inside the running user's lock folder) a configuration root for the client
// library: each file named in `written` (firebird.conf, plugins.conf) holds its text there, and
// every other entry of `ownRoot` is there as a symbolic link to the original (the messages,
// aliases, plugins folder), each replaced at once so that a process reading the root meanwhile
// sees the old file or the new one. Returns empty on success, else the system's reason; a root
// half made is then left for the next start to mend.
std::string PrepareSharedRoot(const std::string& root, const std::optional<std::string>& ownRoot,
                              const std::map<std::string, std::string>& written);

// The names of the regular files in `folder` (links followed), sorted; empty when it cannot
// be read.
std::vector<std::string> FileNamesIn(const std::string& folder);

// `path` with every link and relative step resolved; nothing when it does not resolve.
std::optional<std::string> RealPath(const std::string& path);

// Claims the database file at `path` for the engine's lock folder `lockFolder` (see ClaimFor)
// for the rest of the process, unless this process has claimed it already. Returns empty when
// the claim holds, or when `path` names no file that can be opened (an alias, a missing file:
// the engine answers for those); else why the file is refused: another process holds it
// with another lock folder. A refused file is left unclaimed.
std::string ClaimDatabaseFile(const std::string& path, const std::string& lockFolder);

// The calling thread's number among the threads of this process, for
// ShutDownSocketsAwaitedBy; nothing when the system does not number threads.
std::optional<long> CurrentThread();

// What ShutDownSocketsAwaitedBy found the thread doing.
enum class SocketWait {
  ShutDown,    // it was waiting on sockets, which are now shut down
  NotWaiting,  // it is running, or waits on something other than a socket
  Unknown,     // the system does not tell what a thread waits on
};

// When the thread `thread` of this process is blocked in the system on sockets (polling them,
// reading, writing, connecting), shuts them down for reading and writing: that wait ends at
// once, and so does every later one on them. They stay open, so their numbers stay with
// their owner until it closes them, and no other file can take a number that the thread
// still holds. A socket is shut down only when the thread is seen in the same wait before
// and after it is taken hold of, so that a number closed and reused meanwhile is left alone.
SocketWait ShutDownSocketsAwaitedBy(long thread);

// Releases a library that turned out unusable.
void UnloadLibrary(void* library);

}  // namespace bridge::host
