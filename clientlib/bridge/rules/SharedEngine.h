// The bridge's own configuration root for the client library, which lets the embedded engine
// share a database file with other processes.
#pragma once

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

// The configuration root that the library reads without the bridge: FIREBIRD when it names
// one (`firebirdVariable` may be null), else the root that Debian's layout keeps beside the
// library file at `libraryPath`, <folder>/firebird/<major.minor>, the version taken from
// the first of `versionFolders` (the names found in <folder>/firebird) whose folder holds a
// firebird.conf, as `holdsConfiguration` says. Nothing when none is known.
std::optional<std::string> OwnConfigurationRoot(
    const char* firebirdVariable, std::string_view libraryPath,
    const std::vector<std::string>& versionFolders,
    const std::function<bool(const std::string& root)>& holdsConfiguration);

}  // namespace bridge
