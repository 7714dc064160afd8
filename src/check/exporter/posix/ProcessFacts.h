// The exporter process's own facts for /metrics, from the system.
#pragma once

#include "check/exporter/ExporterMetrics.h"

namespace check::exporter {

// CPU time (getrusage), memory (/proc/self/statm), descriptors (/proc/self/fd and the limit)
// and the start time; each left out where the system does not say. Raises nothing but
// std::bad_alloc: a file that cannot be read leaves its facts out.
ProcessFacts ReadProcessFacts();

}  // namespace check::exporter
