// The Windows build has no exporter: --listen is refused there.
#include <cstdio>

#include "check/exporter/Exporter.h"

namespace check::exporter {

int ServeExporter(const PipelineInputs&) {
  std::fputs("ibapicheck: --listen is not built for Windows: run the exporter on Linux.\n", stderr);
  return UsageErrorStatus;
}

std::optional<int> HandOverToExporter(char**, const std::optional<std::string>&) {
  return std::nullopt;
}

bool StopServing(int) { return false; }

}  // namespace check::exporter
