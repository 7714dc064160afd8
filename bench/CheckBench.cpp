// The command-line check's whole run as a process, on the embedded database that scripts/bench
// makes for the run (IBAPITEST_BENCH_DATABASE), against the same calls written directly and
// against isql-fb -z running SHOW VERSION and SHOW DATABASE. All three use Firebird's client
// library directly and write their output to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/Comparison.h"
#include "bench/Processes.h"

namespace bench {
namespace {

const char* Database() { return std::getenv("IBAPITEST_BENCH_DATABASE"); }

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
