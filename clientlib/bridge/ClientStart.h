// The bridge's start-up: the first call that needs the client library reads the settings,
// chooses the engine's lock folder and loads the library, once for the life of the process.
#pragma once

#include "clientlib/bridge/BridgeSetup.h"
#include "clientlib/bridge/ClientEntries.h"
#include "interface/ClientInterface.h"

namespace bridge {

// The loaded client library with the settings it was loaded under.
struct Client {
  Installation Setup;
  ClientEntries Entries;
};

// Starts the client library at the first call that needs it (reads the settings, chooses the
// engine's lock folder, loads the library; it connects to nothing) and returns it, started
// once for the process. Null when it cannot be, with the reason in `status` (when not null);
// until a start succeeds, each call tries again.
const Client* StartClientLibrary(ISC_STATUS* status);

// The client library when a call has started it already, else null; never starts it.
const Client* StartedClient();

}  // namespace bridge
