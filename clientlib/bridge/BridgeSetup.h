// Where a bridge finds its settings and its drives, and what its settings say: the reading that
// the bridge does at its first call, shared with the programs built beside it.
#pragma once

#include <string>
#include <vector>

#include "clientlib/bridge/rules/Places.h"

namespace bridge {

// The subject that every message of the bridge's own starts with.
extern const std::string MessageSubject;

// The lines of one of the bridge's own messages.
using Messages = std::vector<std::string>;

// Where the bridge found itself, its settings and its drives, and what the settings said.
struct Installation {
  std::string Folder;
  std::vector<std::string> SettingsFiles;  // the places looked for, in order
  std::string SettingsPath;                // the one used; empty when none was found
  Places Mapped;
  Settings Configured;
};

// Where a settings file would be looked for, for a text that tells the user where to put one.
std::string LookedFor(const Installation& setup);

// Fills setup.SettingsFiles, setup.Mapped and setup.Configured for the bridge in setup.Folder,
// built for the installed layout or not: reads the first settings file that exists. A file that
// exists but cannot be read, or holds an error, is a failure naming it rather than one passed
// over: the user meant it to be read. Empty on success; on failure setup.Configured is left
// with the defaults.
Messages ReadSettings(Installation& setup, bool installedLayout);

// The bridge's message for a drive-letter name that MapDatabaseName refused for `reason`.
Messages MappingRefused(const std::string& reason);

}  // namespace bridge
