// The Windows build has no exporter: --listen is refused there.
#include <cstdio>

#include "check/exporter/Exporter.h"

namespace check::exporter {

int ServeExporter(const PipelineInputs&) {
  std::fputs("ibapicheck: --listen is not built for Windows: run the exporter on Linux.\n", stderr);
  return UsageErrorStatus;
}

bool StopServing(int) { return false; }

}  // namespace check::exporter
