// Whether a server on this machine defines an alias: read from its own databases.conf, so that
// an alias whose file is missing is told from an alias that the server does not define.
#pragma once

#include <optional>
#include <string>

#include "check/diagnosis/SystemFacts.h"

namespace check::diagnosis {

struct AliasReading {
  std::string File;  // the databases.conf read
  bool Defined = false;
  std::string Path;  // the alias's file, where it is defined
};

// The alias `alias` in the databases.conf of the configuration root that the process
// `server`'s FIREBIRD variable names; nothing where that variable is not readable or not set,
// or the file cannot be read (a root that is not known here decides nothing). Reads the file
// as the library reads a firebird.conf (ClientSettings.h); never fails.
std::optional<AliasReading> ReadServerAlias(const ProcessFacts& server, const std::string& alias);

}  // namespace check::diagnosis
