// Many targets in one run of the command-line check: N databases on the private servers that
// scripts/bench starts on 127.0.0.1, checked by one `ibapicheck --jobs 16 --targets FILE`
// against the same N checked one after another by `isql-fb -z` processes; the peak memory of
// the largest run against one target's; and N embedded database files in one run against N
// runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/Comparison.h"
#include "bench/FleetTargets.h"
#include "bench/Processes.h"

namespace bench {
namespace {

// The checks that one run makes at once.
constexpr const char* Jobs = "16";
// The fleet sizes of the rows; the brief pass takes the smallest only.
constexpr int FleetSizes[] = {10, 100, 1000};
// The embedded files checked in one run.
constexpr int EmbeddedSize = 100;
// The largest run that an untimed pass precedes.
constexpr int WarmedSize = 100;

// The sizes this run measures: the smallest only in the brief pass.
int LargestFleet() { return Quick() ? FleetSizes[0] : FleetSizes[std::size(FleetSizes) - 1]; }
int EmbeddedFiles() { return Quick() ? FleetSizes[0] : EmbeddedSize; }

std::vector<std::string> FleetCommand(const std::string& targetsFile) {
  return {CHECKER_PATH, "--library", "libfbclient.so.2", "--jobs", Jobs, "--targets", targetsFile};
}

std::vector<std::string> SingleCommand(const Target& target) {
  return {CHECKER_PATH, "--library", "libfbclient.so.2", "--user", target.user, target.database};
}

// isql-fb logs in as the user with the password from the environment, as ibapicheck does.
std::vector<std::string> IsqlCommand(const Target& target) {
  return {ISQL_PATH, "-z", "-q", target.database, "-user", target.user};
}

enum class Side {
  FleetRun,     // one ibapicheck run over the first N remote targets
  IsqlLoop,     // one isql-fb -z process per remote target, one after another
  SingleRun,    // one ibapicheck run on the first remote target
  EmbeddedRun,  // one ibapicheck run over the first N embedded files
  EmbeddedLoop  // one ibapicheck process per embedded file, one after another
};

struct Sides {
  Side side;
  int count;  // the targets of one iteration
};

// One iteration runs the side's processes; its time is the wall time per target, and the
// peak-memory counter the largest of its processes' peaks.
void FleetRun(benchmark::State& state, Sides sides) {
  std::string error;
  const bool embedded = sides.side == Side::EmbeddedRun || sides.side == Side::EmbeddedLoop;
  const int count = sides.side == Side::SingleRun ? 1 : sides.count;
  const std::vector<Target> targets =
      FleetTargets(embedded ? Placement::Embedded : Placement::Spread, count, error);
  if (targets.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string file =
      WriteTargetsFile(targets, embedded ? "embedded-targets" : "fleet-targets");
  // The processes of one iteration; false, with `error` set, at the first that fails.
  const auto runAll = [&](double& seconds, double& peak) {
    seconds = 0;
    peak = 0;
    const auto add = [&](const std::optional<ProcessRun>& run) {
      if (run) {
        seconds += run->seconds;
        peak = std::max(peak, run->peakBytes);
      }
      return run.has_value();
    };
    switch (sides.side) {
      case Side::FleetRun:
      case Side::EmbeddedRun:
        return add(RunProcess(FleetCommand(file), "/dev/null", error));
      case Side::SingleRun:
        return add(RunProcess(SingleCommand(targets.front()), "/dev/null", error));
      case Side::IsqlLoop:
      case Side::EmbeddedLoop:
        for (int i = 0; i < count; ++i) {
          const Target& target = targets[static_cast<std::size_t>(i)];
          if (!add(sides.side == Side::IsqlLoop
                       ? RunProcess(IsqlCommand(target), IsqlInput(), error, IsqlEnvironment())
                       : RunProcess(SingleCommand(target), "/dev/null", error))) {
            error = target.database + ": " + error;
            return false;
          }
        }
        return true;
    }
    return false;
  };
  double seconds = 0;
  double peak = 0;
  // One untimed pass before a benchmark's first repetition: the servers then hold their files
  // in the page cache for every side. The largest fleet's files were written just before the
  // run and are cached already; a pass over them would take minutes.
  static std::set<std::pair<Side, int>> warmed;
  if (count <= WarmedSize && warmed.insert({sides.side, count}).second && !runAll(seconds, peak)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double peakBytes = 0;
  for (auto _ : state) {
    if (!runAll(seconds, peak)) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds / count);
    peakBytes += peak;
  }
  state.counters[PeakMemoryCounter] =
      benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations);
}

// An isql-fb -z process takes about 0.15 s a target here, so the isql side of the larger
// fleets takes seconds to minutes an iteration: fewer repetitions for them.
void Register(const std::string& name, Sides sides) {
  benchmark::RegisterBenchmark(name.c_str(), FleetRun, sides)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(Quick() ? 1 : (sides.count >= 1000 ? 3 : (sides.count >= 100 ? 5 : 9)))
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterFleet() {
  const int largest = LargestFleet();
  for (const int size : FleetSizes) {
    if (size > largest) {
      continue;
    }
    const std::string key = "Fleet" + std::to_string(size);
    const std::string label = "ibapicheck --jobs " + std::string(Jobs) + ", " +
                              std::to_string(size) +
                              " server targets: wall time per target vs an isql-fb -z loop";
    AddRow({key, label, Measure::Time,
            size == 100 ? std::optional<double>(0.1) : std::optional<double>()});
    Register(key + "/program", {Side::FleetRun, size});
    Register(key + "/reference", {Side::IsqlLoop, size});
  }
  const std::string memoryKey = "FleetMemory" + std::to_string(largest);
  AddRow({memoryKey,
          "ibapicheck --jobs " + std::string(Jobs) + ", " + std::to_string(largest) +
              " server targets: peak resident memory vs one target",
          Measure::PeakMemory, 2.0});
  Register(memoryKey + "/program", {Side::FleetRun, largest});
  Register(memoryKey + "/reference", {Side::SingleRun, largest});

  const int embedded = EmbeddedFiles();
  const std::string embeddedKey = "FleetEmbedded" + std::to_string(embedded);
  AddRow({embeddedKey,
          "ibapicheck, " + std::to_string(embedded) +
              " embedded files: one run vs one run each, wall time per file",
          Measure::Time, std::nullopt});
  Register(embeddedKey + "/program", {Side::EmbeddedRun, embedded});
  Register(embeddedKey + "/reference", {Side::EmbeddedLoop, embedded});
}

}  // namespace bench
