// The bridge's settings file: what it may say, how its text is read, and which files are read
// as settings or as a library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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
  std::array<std::string, 26> Drives;      // the place of drive a: to z:
  std::optional<unsigned> TimeoutSeconds;  // "timeout = N"; unset: DefaultTimeoutSeconds
  // "statement_timeout = N"; unset: DefaultStatementTimeoutSeconds
  std::optional<unsigned> StatementTimeoutSeconds;
};

// How long a call to a server that must answer at once (the attach, the detach, the
// information, transaction, prepare and blob calls) may take, in whole seconds, unless the
// settings say otherwise; 0 means no limit.
inline constexpr unsigned DefaultTimeoutSeconds = 30;
inline constexpr unsigned MaxTimeoutSeconds = 86400;
unsigned TimeoutOf(const Settings& settings);

// How long a statement's execution or a fetch on a server may take, in whole seconds, unless
// the settings say otherwise: no limit (0), since a long statement on a working server is
// normal work. At most MaxTimeoutSeconds.
inline constexpr unsigned DefaultStatementTimeoutSeconds = 0;
unsigned StatementTimeoutOf(const Settings& settings);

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
// "client = <library>", "timeout = <seconds>" or "statement_timeout = <seconds>" per line, a UTF-8
// byte-order mark first skipped, keys in any case, blanks around keys and values ignored,
// "#" starting a comment that runs to the end of its line, blank lines skipped, CR LF or LF
// line ends. A server is written "host:/folder" or "host/port:/folder" (a host may be an
// address in brackets); any other value is a folder, which may not hold a ":". Returns the
// settings, or the first line that breaks these rules. Never throws for any input but
// std::bad_alloc.
std::variant<Settings, SettingsError> ParseSettings(std::string_view text);

// A drive's value holding a ":" is a server; any other is a local folder.
bool IsServer(std::string_view place);

}  // namespace bridge
