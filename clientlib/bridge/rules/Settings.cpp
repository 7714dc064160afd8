// Reads the bridge's settings file, and says which files are not read as settings or library.
#include "clientlib/bridge/rules/Settings.h"

#include <cstdio>

#include "clientlib/bridge/rules/Text.h"

namespace bridge {

namespace {

using text::IsAsciiLetter;
using text::IsBlank;
using text::IsDigit;
using text::Lowered;
using text::Quoted;
using text::ToLower;
using text::Trim;

constexpr std::size_t DriveCount = 26;

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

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

bool IsServer(std::string_view place) { return place.find(':') != std::string_view::npos; }

unsigned TimeoutOf(const Settings& settings) {
  return settings.TimeoutSeconds.value_or(DefaultTimeoutSeconds);
}

unsigned StatementTimeoutOf(const Settings& settings) {
  return settings.StatementTimeoutSeconds.value_or(DefaultStatementTimeoutSeconds);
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

std::variant<Settings, SettingsError> ParseSettings(std::string_view text) {
  Settings settings;
  std::array<int, DriveCount> driveLines{};
  int clientLine = 0;
  int timeoutLine = 0;
  int statementTimeoutLine = 0;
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
                                           "server>\", \"client = <library>\", \"timeout = "
                                           "<seconds>\" or \"statement_timeout = <seconds>\"."};
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    const std::string lowered = Lowered(key);
    if (lowered == "timeout" || lowered == "statement_timeout") {
      const bool statement = lowered == "statement_timeout";
      const std::string name = statement ? "The statement timeout" : "The timeout";
      int& seen = statement ? statementTimeoutLine : timeoutLine;
      if (seen != 0) {
        return SettingsError{lineNumber,
                             name + " is set twice, first on line " + std::to_string(seen) + "."};
      }
      const auto seconds = ParseSeconds(value);
      if (!seconds) {
        return SettingsError{lineNumber, name + " " + Quoted(value) +
                                             " is not a whole number of seconds from 0 to " +
                                             std::to_string(MaxTimeoutSeconds) + "."};
      }
      seen = lineNumber;
      (statement ? settings.StatementTimeoutSeconds : settings.TimeoutSeconds) = seconds;
      continue;
    }
    if (lowered == "client") {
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
                                           "\"d:\", \"client\", \"timeout\" or "
                                           "\"statement_timeout\"."};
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

}  // namespace bridge
