// The process's facts from getrusage, getrlimit and /proc.
#include "check/exporter/posix/ProcessFacts.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace check::exporter {

namespace {

// When this process started, as near as the first call of this file knows.
const double StartedAt =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

}  // namespace

ProcessFacts ReadProcessFacts() {
  ProcessFacts facts;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    facts.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  const long page = sysconf(_SC_PAGESIZE);
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  if (page > 0 && statm >> pages >> resident) {
    facts.VirtualBytes = pages * static_cast<double>(page);
    facts.ResidentBytes = resident * static_cast<double>(page);
  }
  std::error_code error;
  std::size_t open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++open;
  }
  if (!error) {
    facts.OpenDescriptors = static_cast<double>(open);
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    facts.MaxDescriptors = static_cast<double>(limit.rlim_cur);
  }
  facts.StartTimeSeconds = StartedAt;
  return facts;
}

}  // namespace check::exporter
