// The command-line check's whole run as a process, on the embedded database that scripts/bench
// makes for the run (IBAPITEST_BENCH_DATABASE), against the same calls written directly and
// against isql-fb -z running SHOW VERSION and SHOW DATABASE. All three use Firebird's client
// library directly and write their output to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/Comparison.h"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

const char* Database() { return std::getenv("IBAPITEST_BENCH_DATABASE"); }

struct ProcessRun {
  double seconds = 0;
  double peakBytes = 0;
};

// Starts `arguments` with `input` as its standard input (a file, or /dev/null) and its output
// to /dev/null, and waits for it. Nothing, with `error` set, when it cannot start or fails.
std::optional<ProcessRun> RunProcess(const std::vector<std::string>& arguments,
                                     const std::string& input, std::string& error) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    error = "cannot start " + arguments[0];
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ProcessRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // reported in KiB
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = arguments[0] + " failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
    return std::nullopt;
  }
  return run;
}

// The statements isql runs, in a file for its standard input.
std::string IsqlInput() {
  static const std::string path = [] {
    std::string file = ProgramDirectory() + "check-bench-isql.sql";
    if (FILE* out = std::fopen(file.c_str(), "w")) {
      std::fputs("SHOW VERSION;\nSHOW DATABASE;\n", out);
      std::fclose(out);
    }
    return file;
  }();
  return path;
}

enum class Side { Checker, RawSequence, Isql };

std::vector<std::string> Command(Side side) {
  const std::string database = Database();
  switch (side) {
    case Side::Checker:
      return {CHECKER_PATH, "--library", "libfbclient.so.2", "--user", "SYSDBA", database};
    case Side::RawSequence:
      return {RAW_SEQUENCE_PATH, "libfbclient.so.2", database};
    case Side::Isql:
      return {ISQL_PATH, "-z", "-q", database, "-user", "SYSDBA"};
  }
  return {};
}

// One process per iteration: its time from start to exit, and its peak memory as the
// peak-memory counter (averaged over the iterations).
void WholeRun(benchmark::State& state, Side side) {
  if (Database() == nullptr) {
    state.SkipWithError("IBAPITEST_BENCH_DATABASE names no database (scripts/bench makes one)");
    return;
  }
  const std::string input = side == Side::Isql ? IsqlInput() : "/dev/null";
  std::string error;
  // One untimed run first: the engine's files then come from the page cache for every side.
  if (!RunProcess(Command(side), input, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double peakBytes = 0;
  for (auto _ : state) {
    const std::optional<ProcessRun> run = RunProcess(Command(side), input, error);
    if (!run) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(run->seconds);
    peakBytes += run->peakBytes;
  }
  state.counters[PeakMemoryCounter] =
      benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations);
}

void Register(const char* name, Side side) {
  benchmark::RegisterBenchmark(name, WholeRun, side)
      ->UseManualTime()
      ->Iterations(Quick() ? 1 : 10)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterCheck() {
  AddRow({"CheckRaw", "ibapicheck: whole run vs the raw call sequence (embedded, processes)",
          Measure::Time, 1.05});
  AddRow({"CheckIsql", "ibapicheck: whole run vs isql-fb -z SHOW VERSION/DATABASE", Measure::Time,
          1.0});
  AddRow({"CheckIsql", "ibapicheck: peak resident memory vs isql-fb -z", Measure::PeakMemory, 1.0});
  Register("CheckRaw/program", Side::Checker);
  Register("CheckRaw/reference", Side::RawSequence);
  Register("CheckIsql/program", Side::Checker);
  Register("CheckIsql/reference", Side::Isql);
}

}  // namespace bench
