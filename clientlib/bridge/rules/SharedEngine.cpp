// Writes the bridge's firebird.conf, which shares the embedded engine between processes.
#include "clientlib/bridge/rules/SharedEngine.h"

#include <stdexcept>

namespace bridge {

std::string SharedEngineConfiguration(const std::optional<std::string>& ownConfiguration) {
  std::string text =
      "# Written by the gds32.dll bridge: the library's own configuration, then the one setting\n"
      "# that lets processes open one embedded database at once.\n";
  if (ownConfiguration) {
    if (ownConfiguration->find_first_of("\r\n") != std::string::npos) {
      throw std::invalid_argument("the configuration file's name holds a line break");
    }
    text += "include ";
    text += *ownConfiguration;
    text += '\n';
  }
  text += "ServerMode = SuperClassic\n";
  return text;
}

namespace {

// The plugin named by a module file lib<Name>.so: <Name>, or empty when the file is named
// otherwise or the name holds a character that an entry could not carry.
std::string PluginNameOf(const std::string& file) {
  constexpr std::string_view prefix = "lib";
  constexpr std::string_view suffix = ".so";
  if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  std::string name = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
  for (const char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) {
      return {};
    }
  }
  return name;
}

}  // namespace

std::string SharedPluginsConfiguration(const std::optional<std::string>& ownText,
                                       const std::string& pluginsFolder,
                                       const std::vector<std::string>& moduleFiles) {
  if (pluginsFolder.find_first_of("\r\n{}") != std::string::npos) {
    throw std::invalid_argument("the plugins folder's name holds a line break or a brace");
  }
  std::string text =
      "# Written by the gds32.dll bridge: the library's own plugins settings, then each plugin\n"
      "# of its plugins folder by its module's real path.\n";
  if (ownText) {
    constexpr std::string_view macro = "$(dir_plugins)";
    std::string own = *ownText;
    for (auto at = own.find(macro); at != std::string::npos;
         at = own.find(macro, at + pluginsFolder.size())) {
      own.replace(at, macro.size(), pluginsFolder);
    }
    text += own;
    if (!own.empty() && own.back() != '\n') {
      text += '\n';
    }
  }
  for (const std::string& file : moduleFiles) {
    const std::string name = PluginNameOf(file);
    if (!name.empty()) {
      text += "Plugin = " + name + " {\n\tModule = " + pluginsFolder + "/" + file + "\n}\n";
    }
  }
  return text;
}

std::optional<std::string> OwnConfigurationRoot(
    const char* firebirdVariable, std::string_view libraryPath,
    const std::vector<std::string>& versionFolders,
    const std::function<bool(const std::string& root)>& holdsConfiguration) {
  if (firebirdVariable != nullptr && *firebirdVariable != '\0') {
    return std::string(firebirdVariable);
  }
  const auto slash = libraryPath.rfind('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string base = std::string(libraryPath.substr(0, slash)) + "/firebird/";
  for (const std::string& version : versionFolders) {
    if (holdsConfiguration(base + version)) {
      return base + version;
    }
  }
  return std::nullopt;
}

Claim ClaimFor(std::uint64_t folderKey) {
  const std::uint64_t offset = folderKey % ClaimRangeLength;
  Claim claim;
  claim.Own = {ClaimRangeStart + offset, 1};
  claim.Before = {ClaimRangeStart, offset};
  claim.After = {ClaimRangeStart + offset + 1, ClaimRangeLength - offset - 1};
  return claim;
}

}  // namespace bridge
