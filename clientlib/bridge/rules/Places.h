// Where the bridge's names lead: drive-letter database names mapped onto folders and servers,
// and the places of its settings files, its drives and its client library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clientlib/bridge/rules/Settings.h"

namespace bridge {

// What became of a database name.
struct Mapping {
  enum class Outcome { Unchanged, Mapped, Refused };
  Outcome Result = Outcome::Unchanged;
  std::string Text;  // the mapped name, or why the name was refused; empty when unchanged
};

// The folders that a drive-letter name is mapped in.
struct Places {
  std::string SettingsFolder;  // relative folders are taken inside it: the settings file's folder
  std::string DrivesFolder;    // holds the default folder of each drive; empty when there is none
};

// Maps a name that starts with a drive letter, ":" and "\" or "/" onto the drive's place: the
// folder or server that `settings` gives for the letter (in any case), or else the folder
// <lower-case letter> in `places.DrivesFolder`. Every "\" after the drive becomes "/". A
// relative folder is taken inside `places.SettingsFolder`. Every other name is Unchanged.
// Refused: a name that holds a NUL byte or a ":" after its drive, a drive with no mapping when
// there is no drives folder, or a local place whose path holds a ":" (Firebird would read the
// text before it as a host).
Mapping MapDatabaseName(std::string_view name, const Settings& settings, const Places& places);

// The library the bridge loads: the settings' client library or the default. A name with a
// "/" that is not absolute is taken inside `settingsFolder`, the settings file's folder; a bare
// name is left to the system loader's search.
std::string ClientLibraryPath(const Settings& settings, std::string_view settingsFolder);

// The settings files the bridge looks for, in order; the first one that exists is used:
// gds32.conf in `bridgeFolder`, then <config home>/ibapitest/gds32.conf, where the config home
// is `configHome` (XDG_CONFIG_HOME) when absolute, else <home>/.config when `home` is absolute
// (neither: that place is skipped), then /etc/ibapitest/gds32.conf. Arguments may be null.
std::vector<std::string> SettingsFiles(std::string_view bridgeFolder, const char* configHome,
                                       const char* home);

// The folder that holds the default folder of every drive with no mapping. A build tree keeps
// it beside the bridge: <bridgeFolder>/drives. An installed copy, whose own folder belongs to
// the system, keeps it in the user's data: <data home>/ibapitest/drives, where the data home is
// `dataHome` (XDG_DATA_HOME) when absolute, else <home>/.local/share; empty when neither is
// absolute. Arguments may be null.
std::string DrivesFolder(bool installedLayout, std::string_view bridgeFolder, const char* dataHome,
                         const char* home);

}  // namespace bridge
