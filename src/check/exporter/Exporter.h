// The exporter (--listen ADDRESS:PORT): serves /probe?target=NAME, /metrics and / over HTTP
// until SIGTERM or SIGINT, each probe one check of a listed target on the client loaded once.
#pragma once

#include "check/program/Pipeline.h"

namespace check::exporter {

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
