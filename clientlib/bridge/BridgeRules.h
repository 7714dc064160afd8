// The bridge's pure rules: reading its settings file, mapping drive-letter names onto places,
// bounding calls to a server, and choosing the engine's lock folder. No file, environment or
// loader access happens here; where a rule needs facts about the system, they are handed in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interface/ClientInterface.h"

namespace bridge {

inline constexpr std::string_view SettingsFileName = "gds32.conf";
inline constexpr std::string_view DefaultClientLibrary = "libfbclient.so.2";

// What the settings file says. Every field holds the text as written; an empty one means
// "not set", so the defaults apply.
struct Settings {
  std::string ClientLibrary;
  std::array<std::string, 26> Drives;      // the place of drive a: to z:
  std::optional<unsigned> TimeoutSeconds;  // "timeout = N"; unset: DefaultTimeoutSeconds
};

// How long a call to a server may take, in whole seconds, unless the settings say otherwise;
// 0 means no limit.
inline constexpr unsigned DefaultTimeoutSeconds = 30;
inline constexpr unsigned MaxTimeoutSeconds = 86400;
unsigned TimeoutOf(const Settings& settings);

// The largest settings file the bridge reads.
inline constexpr std::uintmax_t MaxSettingsBytes = 1024 * 1024;

// What a path names, after its links are followed.
enum class FileKind { Regular, Folder, Fifo, Device, Socket, Other };

// Why a file of `kind` holding `size` bytes is not read (as settings when `limit` is not 0, or
// as a library when it is 0): a sentence such as "Is a named pipe (FIFO), not a regular
// file."; empty when it may be read.
std::string FileRefusal(FileKind kind, std::uintmax_t size, std::uintmax_t limit);

// The first error in a settings file: its line (counted from 1) and what is wrong there.
struct SettingsError {
  int Line = 0;
  std::string Reason;
};

// Reads the text of a settings file: one "<letter>: = <folder or server>",
// "client = <library>" or "timeout = <seconds>" per line, a UTF-8 byte-order mark first skipped,
// keys in any case, blanks around keys and values ignored,
// "#" starting a comment that runs to the end of its line, blank lines skipped, CR LF or LF
// line ends. A server is written "host:/folder" or "host/port:/folder" (a host may be an
// address in brackets); any other value is a folder, which may not hold a ":". Returns the
// settings, or the first line that breaks these rules. Never throws for any input but
// std::bad_alloc.
std::variant<Settings, SettingsError> ParseSettings(std::string_view text);

// What became of a database name.
struct Mapping {
  enum class Outcome { Unchanged, Mapped, Refused };
  Outcome Result = Outcome::Unchanged;
  std::string Text;  // the mapped name, or why the name was refused; empty when unchanged
};

// The folders that a drive-letter name is mapped in.
struct Places {
  std::string SettingsFolder;  // relative folders are taken inside it: the settings file's folder
  std::string DrivesFolder;    // holds the default folder of each drive; empty when there is none
};

// Maps a name that starts with a drive letter, ":" and "\" or "/" onto the drive's place: the
// folder or server that `settings` gives for the letter (in any case), or else the folder
// <lower-case letter> in `places.DrivesFolder`. Every "\" after the drive becomes "/". A
// relative folder is taken inside `places.SettingsFolder`. Every other name is Unchanged.
// Refused: a name that holds a NUL byte or a ":" after its drive, a drive with no mapping when
// there is no drives folder, or a local place whose path holds a ":" (Firebird would read the
// text before it as a host).
Mapping MapDatabaseName(std::string_view name, const Settings& settings, const Places& places);

// The library the bridge loads: the settings' client library or the default. A name with a
// "/" that is not absolute is taken inside `settingsFolder`, the settings file's folder; a bare
// name is left to the system loader's search.
std::string ClientLibraryPath(const Settings& settings, std::string_view settingsFolder);

// ---- Where the settings and the drives are ---------------------------------------------------

// The settings files the bridge looks for, in order; the first one that exists is used:
// gds32.conf in `bridgeFolder`, then <config home>/ibapitest/gds32.conf, where the config home
// is `configHome` (XDG_CONFIG_HOME) when absolute, else <home>/.config when `home` is absolute
// (neither: that place is skipped), then /etc/ibapitest/gds32.conf. Arguments may be null.
std::vector<std::string> SettingsFiles(std::string_view bridgeFolder, const char* configHome,
                                       const char* home);

// The folder that holds the default folder of every drive with no mapping. A build tree keeps
// it beside the bridge: <bridgeFolder>/drives. An installed copy, whose own folder belongs to
// the system, keeps it in the user's data: <data home>/ibapitest/drives, where the data home is
// `dataHome` (XDG_DATA_HOME) when absolute, else <home>/.local/share; empty when neither is
// absolute. Arguments may be null.
std::string DrivesFolder(bool installedLayout, std::string_view bridgeFolder, const char* dataHome,
                         const char* home);

// The per-user folder for the engine's lock files when FIREBIRD_LOCK is not set:
// <runtime dir>/gds32-bridge/firebird-lock, else <cache home>/gds32-bridge/firebird-lock,
// else <home>/.cache/gds32-bridge/firebird-lock, each taken only when absolute (arguments
// may be null). Empty when none of them is usable.
std::string DefaultLockFolder(const char* runtimeDir, const char* cacheHome, const char* home);

// The server that a database name is opened by: the text before its first ":" ("dbhost",
// "dbhost/3051", "[::1]"), or the host of a "protocol://host/..." name. Empty for a name that
// the engine opens in the caller's own process.
std::string ServerOfName(std::string_view name);

// The parameter buffer `parameters` with a connect timeout of `seconds` added: a new version-1
// buffer when it is empty. Nothing when it already holds one, or when it is not a version-1
// buffer the bridge can read to its end (the library judges it as it stands).
std::optional<std::string> WithConnectTimeout(std::string_view parameters, unsigned seconds);

// A length argument of a call, by the name its refusal gives it.
struct NamedLength {
  const char* Name;
  long Value;
};

// Why `call` is refused for a negative length among `lengths`: the first one names the call,
// the argument and its value; empty when none is negative.
std::string NegativeLengthRefusal(std::string_view call,
                                  std::initializer_list<NamedLength> lengths);

// ---- The engine's lock folder -------------------------------------------------------------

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
