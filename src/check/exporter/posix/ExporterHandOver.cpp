// The checker's way to the exporter on Linux: --listen hands the process over to the exporter
// program beside it, so that the checker itself links none of the exporter's libraries.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "check/exporter/Exporter.h"
#include "interface/ConnectionValues.h"

namespace check::exporter {

namespace {

// The exporter's program, in the folder of this program's own file (never one that the
// environment or the command line names): bin/ in a build, lib/ibapitest/ once installed.
constexpr const char* ExporterProgram = "ibapicheck-exporter";

}  // namespace

std::optional<int> HandOverToExporter(char** argv, const std::optional<std::string>& setting) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string program = (self.parent_path() / ExporterProgram).string();
  if (!error) {
    if (setting) {
      setenv(connection::DatabasePasswordSetting, setting->c_str(), 1);
    }
    execv(program.c_str(), argv);
    const int failed = errno;
    unsetenv(connection::DatabasePasswordSetting);
    std::fprintf(stderr,
                 "ibapicheck: --listen runs the exporter %s, which could not be started: %s\n",
                 program.c_str(), std::strerror(failed));
  } else {
    std::fprintf(stderr,
                 "ibapicheck: --listen runs the exporter beside this program, whose own path "
                 "could not be read (/proc/self/exe): %s\n",
                 error.message().c_str());
  }
  return UsageErrorStatus;
}

// This program hands --listen over before it would serve: nothing serves here.
int ServeExporter(const PipelineInputs&) {
  std::fputs("ibapicheck: --listen is served by the exporter program, not by this one\n", stderr);
  return UsageErrorStatus;
}

bool StopServing(int) { return false; }

}  // namespace check::exporter
