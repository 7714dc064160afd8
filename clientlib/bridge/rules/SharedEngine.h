// The bridge's own configuration root for the client library, which lets the embedded engine
// share a database file with other processes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// The folder, inside the engine's lock folder, that the bridge makes its configuration root.
inline constexpr std::string_view SharedRootFolderName = "gds32-engine-root";

// The library's configuration file in a root.
inline constexpr std::string_view ConfigurationFileName = "firebird.conf";

// The text of the bridge's firebird.conf: an include of `ownConfiguration` (the firebird.conf
// that the library would read without the bridge; nothing when there is none, since the
// library fails every call on an include it cannot find), then ServerMode = SuperClassic, so
// that each process's embedded engine shares the database file with the others' through the
// lock folder instead of holding it alone. The library takes the first value a name is given,
// so a ServerMode of the included file's own stands; every other setting, the ones that an
// attach to a server reads among them, is the included file's. Raises std::invalid_argument
// when the path holds a line break, which the file could not carry.
std::string SharedEngineConfiguration(const std::optional<std::string>& ownConfiguration);

// The plugins' settings file and the plugins' folder in a root.
inline constexpr std::string_view PluginsFileName = "plugins.conf";
inline constexpr std::string_view PluginsFolderName = "plugins";

// The largest plugins.conf of the library's own that the bridge reads (the packages' is a few
// kilobytes).
inline constexpr std::uintmax_t MaxPluginsSettingsBytes = std::uintmax_t{1} << 20;

// The text of the bridge's plugins.conf, which has the library load every plugin from
// `pluginsFolder` (the real path of the library's own plugins folder) rather than through the
// bridge's root: the 4.0 library refuses a plugin module whose path leads through a symbolic
// link ("Actual module name does not match requested"). First `ownText` (the library's own
// plugins.conf; nothing when it has none) with each $(dir_plugins) made `pluginsFolder`, so
// that its entries (a plugin under another module's name, a plugin's settings) stand, since
// the library takes the first entry a plugin is given; then, for each `moduleFiles` name of
// the form lib<Name>.so (the files of that folder), an entry naming plugin <Name> by its
// module's full path, which the library would otherwise look for as $(dir_plugins)/<Name>. A
// name with characters other than letters, digits and '_' between "lib" and ".so" gets no
// entry. Raises std::invalid_argument when `pluginsFolder` holds a line break or a brace, which
// the file could not carry.
std::string SharedPluginsConfiguration(const std::optional<std::string>& ownText,
                                       const std::string& pluginsFolder,
                                       const std::vector<std::string>& moduleFiles);

// The configuration root that the library reads without the bridge: FIREBIRD when it names
// one (`firebirdVariable` may be null), else the root that Debian's layout keeps beside the
// library file at `libraryPath`, <folder>/firebird/<major.minor>, the version taken from
// the first of `versionFolders` (the names found in <folder>/firebird) whose folder holds a
// firebird.conf, as `holdsConfiguration` says. Nothing when none is known.
std::optional<std::string> OwnConfigurationRoot(
    const char* firebirdVariable, std::string_view libraryPath,
    const std::vector<std::string>& versionFolders,
    const std::function<bool(const std::string& root)>& holdsConfiguration);

// Engines that share a database file coordinate only through lock files in one folder: two
// processes whose lock folders differ would each cache the file's pages unaware of the other,
// and break it. So each process that opens a file embedded claims it for its lock folder with
// a shared byte-range lock on one byte of the file, far past any data, chosen by the folder;
// a lock held by another process on any other byte of the range means another lock folder.
// The engine's own locks on the file are of another kind and never meet these.
struct ByteRange {
  std::uint64_t Start = 0;
  std::uint64_t Length = 0;
};
inline constexpr std::uint64_t ClaimRangeStart = std::uint64_t{1} << 61;
inline constexpr std::uint64_t ClaimRangeLength = std::uint64_t{1} << 30;

// The byte that claims a file for the lock folder `folderKey` (any number naming the folder),
// and the two ranges around it, which together with it make up the whole claim range.
struct Claim {
  ByteRange Own;
  ByteRange Before;
  ByteRange After;
};
Claim ClaimFor(std::uint64_t folderKey);

}  // namespace bridge
