// Reads a loopback server's databases.conf for one alias.
#include "check/diagnosis/ServerAliases.h"

#include "check/diagnosis/ClientSettings.h"

namespace check::diagnosis {

std::optional<AliasReading> ReadServerAlias(const ProcessFacts& server, const std::string& alias) {
  const std::optional<std::string> root = ProcessVariable(server.Pid, "FIREBIRD");
  if (!root || root->empty() || alias.empty()) {
    return std::nullopt;
  }
  AliasReading reading;
  reading.File = *root + "/databases.conf";
  const ConfigFileRead read = ReadConfigFile(reading.File);
  if (!read.Exists || !RightsOf(reading.File, CurrentUserId()).Read) {
    return std::nullopt;
  }
  if (const std::optional<ConfigEntry> entry = FindSetting(read.Entries, alias)) {
    reading.Defined = true;
    reading.Path = entry->Value;
  }
  return reading;
}

}  // namespace check::diagnosis
