// The memory of a long run in each output form: the peak resident memory of one
// `ibapicheck --jobs 16` run over 100,000 targets against the same run over 1,000. Each target
// is a database on a port of 127.0.0.1 that this process holds bound and never listens on, so
// every attach is refused at once and the run costs the checker's own work per target.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/Comparison.h"
#include "bench/Processes.h"

namespace bench {
namespace {

constexpr int LongRun = 100000;
constexpr int ShortRun = 1000;
// The brief pass only shows that the rows still run.
constexpr int QuickLongRun = 200;
constexpr int QuickShortRun = 20;

struct OutputForm {
  const char* name;  // as --format names it
  int status;        // the run's exit status: every target fails its attach
};
constexpr OutputForm Forms[] = {{"text", 4}, {"json", 4}, {"nagios", 2}, {"prometheus", 4}};

// A TCP port of 127.0.0.1 that this process keeps bound without listening, so that nothing
// else takes it and a connect to it is refused; 0 when none could be bound.
int RefusingPort() {
  static const int port = [] {
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (held < 0 || bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(held, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

// A targets file of `count` refused targets, all of them different names.
std::string RefusedTargets(int count) {
  const std::string path = ProgramDirectory() + "refused-targets-" + std::to_string(count) + ".txt";
  std::ofstream out(path, std::ios::trunc);
  for (int i = 0; i < count; ++i) {
    out << "127.0.0.1/" << RefusingPort() << ":/ibapitest-bench/db-" << i << ".fdb\n";
  }
  return path;
}

void LongOutputRun(benchmark::State& state, OutputForm form, int count) {
  if (RefusingPort() == 0) {
    state.SkipWithError("no port of 127.0.0.1 could be held");
    return;
  }
  const std::string targets = RefusedTargets(count);
  const std::string output =
      ProgramDirectory() + "refused-output-" + std::to_string(RefusingPort()) + "." + form.name;
  const std::vector<std::string> command = {
      CHECKER_PATH, "--library", "libfbclient.so.2", "--jobs", "16",       "--timeout", "3600",
      "--format",   form.name,   "--targets",        targets,  "--output", output};
  double peakBytes = 0;
  for (auto _ : state) {
    std::string error;
    const std::optional<ProcessRun> run = RunProcess(command, "/dev/null", error, {}, form.status);
    if (!run) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(run->seconds / count);
    peakBytes += run->peakBytes;
  }
  state.counters[PeakMemoryCounter] =
      benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations);
  // Named by this run's port, so never reused: a long run's output is 180 MB of text.
  std::remove(output.c_str());
  std::remove(targets.c_str());
}

}  // namespace

void RegisterOutputMemory() {
  const int longRun = Quick() ? QuickLongRun : LongRun;
  const int shortRun = Quick() ? QuickShortRun : ShortRun;
  for (const OutputForm& form : Forms) {
    const std::string key = std::string("OutputMemory/") + form.name;
    AddRow({key,
            std::string("ibapicheck --format ") + form.name + " --jobs 16 --output, " +
                std::to_string(longRun) + " refused targets: peak resident memory vs " +
                std::to_string(shortRun),
            Measure::PeakMemory, 1.25});
    // One run of each side: its peak memory varies little, and the long run takes minutes.
    for (const auto& [side, count] : {std::pair{"/program", longRun}, {"/reference", shortRun}}) {
      benchmark::RegisterBenchmark((key + side).c_str(), LongOutputRun, form, count)
          ->UseManualTime()
          ->Iterations(1)
          ->Repetitions(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace bench
