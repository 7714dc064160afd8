// The exporter (--listen ADDRESS:PORT): serves /probe?target=NAME, /metrics and / over HTTP
// until SIGTERM or SIGINT, each probe one check of a listed target on the client loaded once.
#pragma once

#include <optional>
#include <string>

#include "check/program/Pipeline.h"

namespace check::exporter {

// Where the exporter is a program of its own (the checker on Linux, so that a plain check
// loads none of the exporter's libraries: the HTTP server, TLS, YAML, bcrypt, the service
// manager's), replaces this process with it: the program `ibapicheck-exporter` beside this
// one, given the same `argv`, with the password setting `setting` (taken out of this
// process's environment) put back into its environment. Returns only where that could not be
// done: the usage error's status, with the reason and the path on the standard error. Where
// this program is the exporter, or has none, returns nothing and changes nothing.
std::optional<int> HandOverToExporter(char** argv, const std::optional<std::string>& setting);

// Serves until StopServing. Reads the whole targets list of `inputs` first (only its targets
// may be probed), the web configuration of --web.config.file, loads the client once, binds
// --listen and tells the service manager it is ready. Each /probe runs one check on a probe
// thread (at most --jobs at once, a bounded queue before them; beyond it 503 at once) and is
// answered within its budget (BudgetOf) with the target's series. Returns 0 once stopped;
// UsageErrorStatus, with the reason on the standard error, for a refused list, configuration
// or address; the load's exit status when the library would not load.
int ServeExporter(const PipelineInputs& inputs);

// Asks the exporter that serves to stop, from the thread that met `signal`; false when none
// serves (the signal is then the run's to handle).
bool StopServing(int signal);

}  // namespace check::exporter
