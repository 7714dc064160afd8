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
