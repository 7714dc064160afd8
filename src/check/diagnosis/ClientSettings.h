// The client library's own settings: which firebird.conf it reads, the login, encryption and
// provider settings in effect, its lock folder, and the credentials it takes from the
// environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/diagnosis/FirebirdReleases.h"
#include "check/diagnosis/SystemFacts.h"

namespace check::diagnosis {

// The documented defaults of every Firebird client from 3.0 on; Providers and WireCryptPlugin
// differ by release (FirebirdReleases.h).
inline constexpr const char* DefaultAuthClient = "Srp256, Srp, Legacy_Auth";
inline constexpr const char* DefaultWireCrypt = "Enabled";
// The lock folder when FIREBIRD_LOCK is not set: "firebird" in the system's temporary folder.
inline constexpr const char* DefaultLockFolderName = "firebird";

struct ConfigEntry {
  std::string Name;   // as written
  std::string Value;  // without the spaces around it
  int Line = 0;       // 1 for the first line
  std::string File;   // the file it was read from; empty for a text read alone
};

// The settings of a firebird.conf text: "Name = value" lines, '#' starting a comment. A name
// given twice keeps its first value, as the library does (measured). Lines of other shapes,
// "include" lines among them, are skipped.
std::vector<ConfigEntry> ReadConfigText(const std::string& text);

// The most files that reading one firebird.conf follows through its "include" lines, and the
// most bytes each may hold (far more than a configuration file takes).
inline constexpr int MostIncludedFiles = 16;
inline constexpr std::size_t LargestConfigFile = 1024 * 1024;

struct ConfigFileRead {
  bool Exists = false;
  std::vector<ConfigEntry> Entries;  // in the library's order, the first of a name kept
  // The file that a setting is to be written in: the file itself, or the firebird.conf that it
  // only includes (as a bridge's own configuration root does), where a line would count.
  std::string SettingsFile;
};

// Reads the firebird.conf at `path` as the library does, following each "include FILE" line
// (a name relative to the including file's folder) where it stands, at most MostIncludedFiles
// files; a file that cannot be read adds nothing, and so does one that is no regular file (a
// named pipe, a device: never opened to wait on) or holds more than LargestConfigFile bytes.
// Never fails.
ConfigFileRead ReadConfigFile(const std::string& path);

// The first entry named `name`, in any case.
std::optional<ConfigEntry> FindSetting(const std::vector<ConfigEntry>& entries,
                                       const std::string& name);

// How the configuration root was found.
enum class RootSource {
  FirebirdVariable,  // the FIREBIRD environment variable
  PackageLayout,     // <library folder>/firebird/<version>, Debian's compiled-in root
  LibraryParent,     // the folder above the library's lib/ folder (/opt/firebird/lib)
  LibraryFolder,     // the library's own folder (fbclient.dll in the root on Windows)
  NotFound,
};

struct ClientSettingsInput {
  std::optional<std::string> FirebirdVariable;      // FIREBIRD's value, if set
  std::optional<std::string> FirebirdLockVariable;  // FIREBIRD_LOCK's value, if set
  std::optional<std::string> IscUser;               // ISC_USER's value, if set
  bool IscPasswordSet = false;                      // whether ISC_PASSWORD is set; never its value
  std::optional<std::string> LibraryPath;           // the client library loaded, absolute
  // The library's own version text (isc_get_client_version), which names its release and so
  // its defaults; failing that, the library's file name is read for one.
  std::optional<std::string> ClientVersion;
  std::string LockFolderParent;  // where the default lock folder is made
  unsigned Uid = 0;              // the user whose rights on the lock folder are told
};

// The input from this process's environment: FIREBIRD, FIREBIRD_LOCK, ISC_USER and whether
// ISC_PASSWORD is set (its value is never read into the result), the system's temporary folder
// and this user; LibraryPath stays empty.
ClientSettingsInput ReadSettingsEnvironment();

struct EffectiveSetting {
  std::string Value;
  bool FromFile = false;  // false: the documented default
  int Line = 0;           // the line of the file, when from the file
  std::string File;       // that file, when from a file
};

struct LockFolderFacts {
  std::string Path;
  bool FromVariable = false;  // FIREBIRD_LOCK
  PathFacts Facts;
  AccessRights Rights;  // of ClientSettingsInput::Uid
  // Whether that user can create and use lock files there: a folder it may write and search,
  // or a missing folder whose parent it may write (the library creates it).
  bool Usable = false;
};

struct ClientSettings {
  std::optional<std::string> Root;
  RootSource Source = RootSource::NotFound;
  std::string HowFound;  // one sentence
  std::string ConfigFile;
  bool ConfigFileExists = false;
  EffectiveSetting AuthClient;
  EffectiveSetting WireCrypt;
  EffectiveSetting Providers;        // empty when neither the file nor a known release says
  EffectiveSetting WireCryptPlugin;  // the same
  // The release of the library, from its version text or its file name; nothing when neither
  // names one the table holds.
  std::optional<FirebirdRelease> Release;
  LockFolderFacts LockFolder;
  std::optional<std::string> IscUser;
  bool IscPasswordSet = false;
};

// Finds the root and reads its firebird.conf and the lock folder. Raises nothing; a file that
// cannot be read counts as missing, and its settings take their defaults.
ClientSettings GatherClientSettings(const ClientSettingsInput& input);

// The items of a list setting ("Srp256, Srp, Legacy_Auth"), trimmed; commas, spaces and tabs
// separate them.
std::vector<std::string> SettingItems(const std::string& value);

// Whether `value`'s list holds `item`, in any case.
bool SettingHas(const std::string& value, const std::string& item);

const char* RootSourceText(RootSource source);

}  // namespace check::diagnosis
