// The bridge's settings parser, drive-letter mapping and lock-folder choice.
#include "BridgeSettings.h"

#include <cstdio>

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

}  // namespace

std::variant<Settings, SettingsError> ParseSettings(std::string_view text) {
  Settings settings;
  std::array<int, DriveCount> driveLines{};
  int clientLine = 0;
  int lineNumber = 0;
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

Mapping MapDatabaseName(std::string_view name, const Settings& settings,
                        std::string_view bridgeFolder) {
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
  if (configured.empty()) {
    folder = Inside(bridgeFolder, std::string("drives/") + letter);
  } else if (IsAbsolute(configured)) {
    folder = configured;
  } else {
    folder = Inside(bridgeFolder, configured);
  }
  std::string mapped = std::string(WithoutTrailingSlashes(folder)) + rest;
  if (mapped.find(':') != std::string::npos) {
    return {Mapping::Outcome::Refused, "Drive " + std::string(1, letter) + ": maps to the folder " +
                                           Quoted(folder) +
                                           ", whose \":\" Firebird would read as a server name."};
  }
  return {Mapping::Outcome::Mapped, std::move(mapped)};
}

std::string ClientLibraryPath(const Settings& settings, std::string_view bridgeFolder) {
  const std::string_view library = settings.ClientLibrary.empty()
                                       ? DefaultClientLibrary
                                       : std::string_view(settings.ClientLibrary);
  if (library.find('/') == std::string_view::npos || IsAbsolute(library)) {
    return std::string(library);
  }
  return Inside(bridgeFolder, library);
}

std::string DefaultLockFolder(const char* runtimeDir, const char* cacheHome, const char* home) {
  constexpr std::string_view Leaf = "gds32-bridge/firebird-lock";
  if (runtimeDir != nullptr && IsAbsolute(runtimeDir)) {
    return Inside(runtimeDir, Leaf);
  }
  if (cacheHome != nullptr && IsAbsolute(cacheHome)) {
    return Inside(cacheHome, Leaf);
  }
  if (home != nullptr && IsAbsolute(home)) {
    return Inside(Inside(home, ".cache"), Leaf);
  }
  return {};
}

}  // namespace bridge
