// Reads the bridge's settings file from the places the bridge looks in, with the system's help.
#include "clientlib/bridge/BridgeSetup.h"

#include <utility>
#include <variant>

#include "clientlib/bridge/Host.h"

namespace bridge {

const std::string MessageSubject = "The bridge gds32.dll";

std::string LookedFor(const Installation& setup) {
  std::string text = "the bridge looks for ";
  for (std::size_t at = 0; at < setup.SettingsFiles.size(); ++at) {
    text += (at == 0 ? "\"" : ", then \"") + setup.SettingsFiles[at] + "\"";
  }
  return text;
}

Messages ReadSettings(Installation& setup, bool installedLayout) {
  const std::string home = host::HomeFolder();
  const char* homeFolder = home.empty() ? nullptr : home.c_str();
  setup.SettingsFiles =
      SettingsFiles(setup.Folder, host::Environment("XDG_CONFIG_HOME"), homeFolder);
  setup.Mapped.SettingsFolder = setup.Folder;
  setup.Mapped.DrivesFolder =
      DrivesFolder(installedLayout, setup.Folder, host::Environment("XDG_DATA_HOME"), homeFolder);
  for (const std::string& path : setup.SettingsFiles) {
    const host::FileText file = host::ReadFile(path, MaxSettingsBytes);
    if (file.Result == host::FileText::Outcome::Missing) {
      continue;
    }
    if (file.Result == host::FileText::Outcome::Unreadable) {
      return {MessageSubject + " could not read its settings file \"" + path + "\":", file.Reason};
    }
    auto parsed = ParseSettings(file.Text);
    if (const auto* error = std::get_if<SettingsError>(&parsed)) {
      return {MessageSubject + " found an error in its settings file \"" + path + "\", on line " +
                  std::to_string(error->Line) + ":",
              error->Reason};
    }
    setup.Configured = std::get<Settings>(std::move(parsed));
    setup.SettingsPath = path;
    const auto slash = path.rfind('/');
    setup.Mapped.SettingsFolder = slash == 0 ? "/" : path.substr(0, slash);
    return {};
  }
  return {};
}

Messages MappingRefused(const std::string& reason) {
  return {MessageSubject + " could not map a drive-letter database name:", reason};
}

}  // namespace bridge
