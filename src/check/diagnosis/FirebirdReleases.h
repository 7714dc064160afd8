// What each Firebird release that the diagnosis knows uses by default: its engine provider,
// its wire encryption plugins, the on-disk structure its engine opens. The defaults
// a report or a cause names are read from the release of the library loaded, never assumed.
#pragma once

#include <optional>
#include <string>

namespace check::diagnosis {

struct FirebirdRelease {
  int Major = 0;
  int Minor = 0;
  const char* Name;             // "Firebird 3.0"
  const char* Engine;           // the embedded engine's provider: "Engine12"
  const char* Providers;        // the client's default Providers
  const char* WireCryptPlugin;  // the default WireCryptPlugin, of a client and a server alike
  int OdsMajor = 0;             // the structure its engine opens and writes
  int OdsMinor = 0;
};

// The release that a version text names: isc_get_client_version's "LI-V6.3.11.33637 Firebird
// 3.0", item 103's "LI-V4.0.5.3140 Firebird 4.0", or a library file's "libfbclient.so.4.0.5".
// Nothing for a text that names no release this table holds (InterBase, Firebird 2.5, none).
std::optional<FirebirdRelease> ReleaseNamedBy(const std::string& versionText);

// Whether the engine of `release` opens a file of structure `major` (its own major only).
bool EngineOpensOds(const FirebirdRelease& release, int major);
// Whether the engine of any release of the table opens a file of structure `major`.
bool AnyEngineOpensOds(int major);

// Every engine provider of the table's releases, as a Providers list would name them:
// "Engine12, Engine13".
std::string EveryEngineProvider();

}  // namespace check::diagnosis
