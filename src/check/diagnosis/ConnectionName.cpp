// Reading a connection name the way the client library reads it.
#include "check/diagnosis/ConnectionName.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace check::diagnosis {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A port number 1..65535 from plain digits, nothing for anything else.
std::optional<int> PortNumber(std::string_view text) {
  if (!AllDigits(text) || text.size() > 5) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? std::optional<int>(value) : std::nullopt;
}

bool IsLoopbackHost(const std::string& host) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "localhost" || lower.rfind("127.", 0) == 0 || lower == "::1";
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

void TakePort(std::string_view text, ConnectionNameReading& reading) {
  if (text.empty()) {
    return;
  }
  if (const auto port = PortNumber(text)) {
    reading.Port = *port;
    reading.PortGiven = true;
  } else {
    reading.Service = std::string(text);
  }
}

// Fills in what follows from a remote reading's host and path.
void FinishRemote(ConnectionNameReading& reading, const std::string& writtenHost) {
  reading.Route = RouteKind::Remote;
  reading.LoopbackHost = IsLoopbackHost(reading.Host);
  const std::string& path = reading.Path;
  if (reading.Form != NameForm::Url) {
    const auto colon = path.find(':');
    if (colon != std::string::npos && colon > 0 &&
        AllDigits(std::string_view(path).substr(0, colon))) {
      reading.PortInPath = PortNumber(std::string_view(path).substr(0, colon));
      if (reading.PortInPath) {
        reading.SuggestedName =
            writtenHost + "/" + path.substr(0, colon) + ":" + path.substr(colon + 1);
      }
    }
  }
  reading.PathIsAlias = !path.empty() && path.find('/') == std::string::npos &&
                        path.find('\\') == std::string::npos && !HasDrive(path);
}

bool ReadUrl(const std::string& name, ConnectionNameReading& reading) {
  std::size_t start = 0;
  for (std::string_view prefix : {"inet://", "inet4://", "inet6://"}) {
    if (StartsWithNoCase(name, prefix)) {
      start = prefix.size();
    }
  }
  if (start == 0) {
    return false;
  }
  reading.Form = NameForm::Url;
  const std::string_view rest = std::string_view(name).substr(start);
  std::size_t at = 0;
  if (!rest.empty() && rest[0] == '[' && rest.find(']') != std::string_view::npos) {
    at = rest.find(']');
    reading.Host = std::string(rest.substr(1, at - 1));
    ++at;
  } else {
    at = std::min(rest.find_first_of(":/"), rest.size());
    reading.Host = std::string(rest.substr(0, at));
  }
  if (at < rest.size() && rest[at] == ':') {
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    TakePort(rest.substr(at + 1, end - at - 1), reading);
    at = end;
  }
  if (at < rest.size() && rest[at] == '/') {
    reading.Path = std::string(rest.substr(at + 1));
  }
  // The library takes an empty host in this form as localhost.
  if (reading.Host.empty()) {
    reading.Host = "localhost";
  }
  FinishRemote(reading, reading.Host);
  return true;
}

bool ReadBracketed(const std::string& name, ConnectionNameReading& reading) {
  const auto close = name.find(']');
  if (name.empty() || name[0] != '[' || close == std::string::npos) {
    return false;
  }
  const std::string_view after = std::string_view(name).substr(close + 1);
  const auto colon = after.find(':');
  if (colon == std::string_view::npos || (after[0] != ':' && after[0] != '/')) {
    return false;
  }
  reading.Form = NameForm::BracketedHost;
  reading.Host = name.substr(1, close - 1);
  if (after[0] == '/') {
    TakePort(after.substr(1, colon - 1), reading);
  }
  reading.Path = std::string(after.substr(colon + 1));
  FinishRemote(reading, name.substr(0, close + 1));
  return true;
}

bool ReadHostColon(const NameInput& input, ConnectionNameReading& reading) {
  const std::string& name = input.Name;
  const auto colon = name.find(':');
  if (colon == std::string::npos || colon == 0) {
    return false;
  }
  if (input.DriveLetters && colon == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  const std::string before = name.substr(0, colon);
  reading.Path = name.substr(colon + 1);
  const auto slash = before.find('/');
  if (slash != std::string::npos) {
    reading.Form = NameForm::HostPortPath;
    reading.Host = before.substr(0, slash);
    TakePort(std::string_view(before).substr(slash + 1), reading);
  } else {
    reading.Form = NameForm::HostPath;
    reading.Host = before;
  }
  reading.HostIsThisMachine = reading.Host.empty();
  reading.LocalPathReadAsRemote = name[0] == '/';
  FinishRemote(reading, reading.Host);
  return true;
}

}  // namespace

ConnectionNameReading ReadConnectionName(const NameInput& input) {
  ConnectionNameReading reading;
  if (ReadUrl(input.Name, reading) || ReadBracketed(input.Name, reading) ||
      ReadHostColon(input, reading)) {
    return reading;
  }
  reading = ConnectionNameReading{};
  reading.Path = input.Name;
  return reading;
}

const char* NameFormText(NameForm form) {
  switch (form) {
    case NameForm::LocalPath:
      return "local path";
    case NameForm::HostPath:
      return "host:path";
    case NameForm::HostPortPath:
      return "host/port:path";
    case NameForm::BracketedHost:
      return "[host]:path";
    case NameForm::Url:
      return "inet://host[:port]/path";
  }
  return "local path";
}

}  // namespace check::diagnosis
