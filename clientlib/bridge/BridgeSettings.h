// The bridge's pure rules: reading its settings file, mapping drive-letter names onto places,
// and choosing the engine's lock folder. No file, environment or loader access happens here.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace bridge {

inline constexpr std::string_view SettingsFileName = "gds32.conf";
inline constexpr std::string_view DefaultClientLibrary = "libfbclient.so.2";

// What the settings file says. Every field holds the text as written; an empty one means
// "not set", so the defaults apply.
struct Settings {
  std::string ClientLibrary;
  std::array<std::string, 26> Drives;  // the place of drive a: to z:
};

// The first error in a settings file: its line (counted from 1) and what is wrong there.
struct SettingsError {
  int Line = 0;
  std::string Reason;
};

// Reads the text of a settings file: one "<letter>: = <folder or server>" or
// "client = <library>" per line, keys in any case, blanks around keys and values ignored,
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

// Maps a name that starts with a drive letter, ":" and "\" or "/" onto the drive's place: the
// folder or server that `settings` gives for the letter (in any case), or else the folder
// drives/<lower-case letter> in `bridgeFolder`. Every "\" after the drive becomes "/". A
// relative folder is taken inside `bridgeFolder`. Every other name is Unchanged. Refused: a
// name that holds a NUL byte or a ":" after its drive, or a local place whose path holds a
// ":" (Firebird would read the text before it as a host).
Mapping MapDatabaseName(std::string_view name, const Settings& settings,
                        std::string_view bridgeFolder);

// The library the bridge loads: the settings' client library or the default. A name with a
// "/" that is not absolute is taken inside `bridgeFolder`; a bare name is left to the
// system loader's search.
std::string ClientLibraryPath(const Settings& settings, std::string_view bridgeFolder);

// The per-user folder for the engine's lock files when FIREBIRD_LOCK is not set:
// <runtime dir>/gds32-bridge/firebird-lock, else <cache home>/gds32-bridge/firebird-lock,
// else <home>/.cache/gds32-bridge/firebird-lock, each taken only when absolute (arguments
// may be null). Empty when none of them is usable.
std::string DefaultLockFolder(const char* runtimeDir, const char* cacheHome, const char* home);

}  // namespace bridge
