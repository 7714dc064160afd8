// The bridge's settings parser, drive-letter mapping and lock-folder choice.
#include "clientlib/bridge/BridgeRules.h"

#include <cstdio>

#include "interface/ParameterBuffer.h"

namespace bridge {

namespace {

constexpr std::size_t DriveCount = 26;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    c = ToLower(c);
  }
  return lowered;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// The first byte that no settings line may hold: controls other than tab, and DEL.
std::string_view::size_type FindControl(std::string_view text) {
  for (std::string_view::size_type at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Checks the server form host:/folder, host/port:/folder, [address]:/folder or
// [address]/port:/folder. Returns an empty text when it holds, else the reason.
std::string CheckServer(std::string_view value) {
  std::string_view rest = value;
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) {
      return "The server " + Quoted(value) + " opens a \"[\" that no \"]\" closes.";
    }
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  } else {
    const auto end = rest.find_first_of("/:");
    host = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (host.empty()) {
    return "The server " + Quoted(value) + " names no host before the \":\".";
  }
  if (host.find_first_of(" \t") != std::string_view::npos) {
    return "The host of the server " + Quoted(value) + " holds a blank.";
  }
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    const auto colon = rest.find(':');
    const std::string_view port = rest.substr(0, colon);
    bool valid = !port.empty() && port.size() <= 5;
    long number = 0;
    for (char c : port) {
      valid = valid && IsDigit(c);
      number = valid ? number * 10 + (c - '0') : 0;
    }
    if (!valid || number < 1 || number > 65535) {
      return "The port " + Quoted(port) + " of the server " + Quoted(value) +
             " is not a number from 1 to 65535.";
    }
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
  }
  if (rest.empty() || rest.front() != ':') {
    return Quoted(value) + " is not a server: write host:/folder or host/port:/folder.";
  }
  rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '/') {
    return "The folder of the server " + Quoted(value) + " must start with \"/\" after the \":\".";
  }
  return {};
}

// A drive's value holding a ":" is a server; any other is a local folder.
bool IsServer(std::string_view place) { return place.find(':') != std::string_view::npos; }

bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string_view WithoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return text;
}

std::string Inside(std::string_view folder, std::string_view path) {
  return std::string(WithoutTrailingSlashes(folder)) + "/" + std::string(path);
}

// Reads "timeout = N": whole seconds from 0 to MaxTimeoutSeconds.
std::optional<unsigned> ParseSeconds(std::string_view value) {
  if (value.empty() || value.size() > 9) {
    return std::nullopt;
  }
  unsigned seconds = 0;
  for (char c : value) {
    if (!IsDigit(c)) {
      return std::nullopt;
    }
    seconds = seconds * 10 + static_cast<unsigned>(c - '0');
  }
  if (seconds > MaxTimeoutSeconds) {
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

unsigned TimeoutOf(const Settings& settings) {
  return settings.TimeoutSeconds.value_or(DefaultTimeoutSeconds);
}

std::string FileRefusal(FileKind kind, std::uintmax_t size, std::uintmax_t limit) {
  switch (kind) {
    case FileKind::Regular:
      break;
    case FileKind::Folder:
      return "Is a directory";
    case FileKind::Fifo:
      return "Is a named pipe (FIFO), not a regular file.";
    case FileKind::Device:
      return "Is a device, not a regular file.";
    case FileKind::Socket:
      return "Is a socket, not a regular file.";
    case FileKind::Other:
      return "Is not a regular file.";
  }
  if (limit != 0 && size > limit) {
    return "Holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
           " a settings file may hold.";
  }
  return {};
}

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::variant<Settings, SettingsError> ParseSettings(std::string_view text) {
  Settings settings;
  std::array<int, DriveCount> driveLines{};
  int clientLine = 0;
  int timeoutLine = 0;
  int lineNumber = 0;
  if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
    text.remove_prefix(ByteOrderMark.size());
  }
  while (!text.empty()) {
    ++lineNumber;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) {
      continue;
    }
    const auto control = FindControl(line);
    if (control != std::string_view::npos) {
      char reason[64];
      std::snprintf(reason, sizeof reason, "The line holds a control character (byte 0x%02X).",
                    static_cast<unsigned>(static_cast<unsigned char>(line[control])));
      return SettingsError{lineNumber, reason};
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      return SettingsError{lineNumber, Quoted(line) +
                                           " is not a setting: write \"<letter>: = <folder or "
                                           "server>\" or \"client = <library>\"."};
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (Lowered(key) == "timeout") {
      if (timeoutLine != 0) {
        return SettingsError{lineNumber, "The timeout is set twice, first on line " +
                                             std::to_string(timeoutLine) + "."};
      }
      const auto seconds = ParseSeconds(value);
      if (!seconds) {
        return SettingsError{lineNumber, "The timeout " + Quoted(value) +
                                             " is not a whole number of seconds from 0 to " +
                                             std::to_string(MaxTimeoutSeconds) + "."};
      }
      timeoutLine = lineNumber;
      settings.TimeoutSeconds = seconds;
      continue;
    }
    if (Lowered(key) == "client") {
      if (clientLine != 0) {
        return SettingsError{lineNumber, "The client library is named twice, first on line " +
                                             std::to_string(clientLine) + "."};
      }
      if (value.empty()) {
        return SettingsError{lineNumber, "\"client =\" names no library after the \"=\"."};
      }
      clientLine = lineNumber;
      settings.ClientLibrary = std::string(value);
      continue;
    }
    if (key.size() != 2 || !IsAsciiLetter(key[0]) || key[1] != ':') {
      return SettingsError{lineNumber, Quoted(key) +
                                           " is not a setting: write a drive letter such as "
                                           "\"d:\", or \"client\"."};
    }
    const char letter = ToLower(key[0]);
    const std::size_t drive = static_cast<std::size_t>(letter - 'a');
    const std::string driveName = std::string(1, letter) + ":";
    if (driveLines[drive] != 0) {
      return SettingsError{lineNumber, "Drive " + driveName + " is mapped twice, first on line " +
                                           std::to_string(driveLines[drive]) + "."};
    }
    if (value.empty()) {
      return SettingsError{lineNumber,
                           "Drive " + driveName + " has no folder or server after the \"=\"."};
    }
    if (IsServer(value)) {
      std::string reason = CheckServer(value);
      if (!reason.empty()) {
        return SettingsError{lineNumber, std::move(reason)};
      }
    }
    driveLines[drive] = lineNumber;
    settings.Drives[drive] = std::string(value);
  }
  return settings;
}

Mapping MapDatabaseName(std::string_view name, const Settings& settings, const Places& places) {
  if (name.size() < 3 || !IsAsciiLetter(name[0]) || name[1] != ':' ||
      (name[2] != '\\' && name[2] != '/')) {
    return {};
  }
  if (name.find('\0') != std::string_view::npos) {
    return {Mapping::Outcome::Refused, "The database name holds a NUL byte."};
  }
  std::string rest(name.substr(2));
  if (rest.find(':') != std::string::npos) {
    return {Mapping::Outcome::Refused,
            "The database name " + Quoted(name) +
                " holds a \":\" after its drive letter, which no file name can hold."};
  }
  for (char& c : rest) {
    if (c == '\\') {
      c = '/';
    }
  }
  const char letter = ToLower(name[0]);
  const std::string& configured = settings.Drives[static_cast<std::size_t>(letter - 'a')];
  if (!configured.empty() && IsServer(configured)) {
    return {Mapping::Outcome::Mapped, std::string(WithoutTrailingSlashes(configured)) + rest};
  }
  std::string folder;
  if (configured.empty() && places.DrivesFolder.empty()) {
    return {Mapping::Outcome::Refused,
            "Drive " + std::string(1, letter) +
                ": has no folder: the settings map no place for it, and neither XDG_DATA_HOME nor "
                "HOME names an absolute folder for its default one."};
  }
  if (configured.empty()) {
    folder = Inside(places.DrivesFolder, std::string(1, letter));
  } else if (IsAbsolute(configured)) {
    folder = configured;
  } else {
    folder = Inside(places.SettingsFolder, configured);
  }
  std::string mapped = std::string(WithoutTrailingSlashes(folder)) + rest;
  if (mapped.find(':') != std::string::npos) {
    return {Mapping::Outcome::Refused, "Drive " + std::string(1, letter) + ": maps to the folder " +
                                           Quoted(folder) +
                                           ", whose \":\" Firebird would read as a server name."};
  }
  return {Mapping::Outcome::Mapped, std::move(mapped)};
}

std::string ClientLibraryPath(const Settings& settings, std::string_view settingsFolder) {
  const std::string_view library = settings.ClientLibrary.empty()
                                       ? DefaultClientLibrary
                                       : std::string_view(settings.ClientLibrary);
  if (library.find('/') == std::string_view::npos || IsAbsolute(library)) {
    return std::string(library);
  }
  return Inside(settingsFolder, library);
}

namespace {

// <base>/<below> when `base` is absolute, else <home>/<fallback>/<below> when `home` is;
// empty when neither is.
std::string InUserFolder(const char* base, const char* home, std::string_view fallback,
                         std::string_view below) {
  if (base != nullptr && IsAbsolute(base)) {
    return Inside(base, below);
  }
  if (home != nullptr && IsAbsolute(home)) {
    return Inside(Inside(home, fallback), below);
  }
  return {};
}

}  // namespace

std::vector<std::string> SettingsFiles(std::string_view bridgeFolder, const char* configHome,
                                       const char* home) {
  std::vector<std::string> files{Inside(bridgeFolder, SettingsFileName)};
  const std::string user =
      InUserFolder(configHome, home, ".config", "ibapitest/" + std::string(SettingsFileName));
  if (!user.empty()) {
    files.push_back(user);
  }
  files.push_back("/etc/ibapitest/" + std::string(SettingsFileName));
  return files;
}

std::string DrivesFolder(bool installedLayout, std::string_view bridgeFolder, const char* dataHome,
                         const char* home) {
  if (!installedLayout) {
    return Inside(bridgeFolder, "drives");
  }
  return InUserFolder(dataHome, home, ".local/share", "ibapitest/drives");
}

std::string DefaultLockFolder(const char* runtimeDir, const char* cacheHome, const char* home) {
  const auto candidates = LockFolderCandidates(runtimeDir, cacheHome, home);
  return candidates.empty() ? std::string() : candidates.front().Folder;
}

}  // namespace bridge

namespace bridge {

std::string ServerOfName(std::string_view name) {
  // An address in brackets holds ":" of its own.
  const auto close = !name.empty() && name.front() == '[' ? name.find(']') : std::string_view::npos;
  const auto colon = name.find(':', close == std::string_view::npos ? 0 : close);
  if (colon == std::string_view::npos) {
    return {};
  }
  // protocol://host/path: the host is what follows the "//".
  if (name.substr(colon, 3) == "://") {
    const std::string_view rest = name.substr(colon + 3);
    return std::string(rest.substr(0, rest.find('/')));
  }
  return std::string(name.substr(0, colon));
}

std::optional<std::string> WithConnectTimeout(std::string_view parameters, unsigned seconds) {
  std::optional<buffers::ParameterBuffer> buffer =
      parameters.empty() ? buffers::ParameterBuffer()
                         : buffers::ParameterBuffer::ReadBuffer(parameters);
  if (!buffer || buffer->HasItem(isc_dpb_connect_timeout)) {
    return std::nullopt;
  }
  buffer->AddNumber(isc_dpb_connect_timeout, seconds);
  return buffer->Bytes();
}

std::string NegativeLengthRefusal(std::string_view call,
                                  std::initializer_list<NamedLength> lengths) {
  for (const NamedLength& length : lengths) {
    if (length.Value < 0) {
      return std::string(call) + " was given a negative " + length.Name + " (" +
             std::to_string(length.Value) + "), which the client library cannot take.";
    }
  }
  return {};
}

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

namespace {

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
