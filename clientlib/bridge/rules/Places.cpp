// Maps drive-letter database names, and finds the bridge's settings files, drives and library.
#include "clientlib/bridge/rules/Places.h"

#include "clientlib/bridge/rules/Text.h"

namespace bridge {

namespace {

using text::Inside;
using text::IsAbsolute;
using text::IsAsciiLetter;
using text::Quoted;
using text::ToLower;
using text::WithoutTrailingSlashes;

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

}  // namespace bridge
