// Many targets in one run of the command-line check: N databases on the private servers that
// scripts/bench starts on 127.0.0.1, checked by one `ibapicheck --jobs 16 --targets FILE`
// against the same N checked one after another by `isql-fb -z` processes; the peak memory of
// the largest run against one target's; and N embedded database files in one run against N
// runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/Comparison.h"
#include "bench/Processes.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// The checks that one run makes at once.
constexpr const char* Jobs = "16";
// The fleet sizes of the rows; the brief pass takes the smallest only.
constexpr int FleetSizes[] = {10, 100, 1000};
// The embedded files checked in one run.
constexpr int EmbeddedSize = 100;
// The largest run that an untimed pass precedes.
constexpr int WarmedSize = 100;

struct Target {
  std::string database;
  std::string user;
};

// The sizes this run measures: the smallest only in the brief pass.
int LargestFleet() { return Quick() ? FleetSizes[0] : FleetSizes[std::size(FleetSizes) - 1]; }
int EmbeddedFiles() { return Quick() ? FleetSizes[0] : EmbeddedSize; }

// The fleet's targets, made once for the benchmark run from what scripts/bench set up in the
// folder IBAPITEST_BENCH_FLEET: copies of its template.fdb, `remote` spread over the servers
// that servers.txt lists (port, tab, data folder) and `embedded` in its embedded/ folder.
struct Fleet {
  std::vector<Target> remote;
  std::vector<Target> embedded;
  std::string error;  // why there are none
};

Fleet MakeFleet(int remote, int embedded) {
  Fleet fleet;
  const char* folder = std::getenv("IBAPITEST_BENCH_FLEET");
  if (folder == nullptr) {
    fleet.error = "IBAPITEST_BENCH_FLEET names no fleet (scripts/bench sets one up)";
    return fleet;
  }
  const fs::path root = folder;
  std::vector<std::pair<std::string, fs::path>> servers;
  std::ifstream list(root / "servers.txt");
  for (std::string line; std::getline(list, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      servers.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
  }
  if (servers.empty()) {
    fleet.error = "no servers in " + (root / "servers.txt").string();
    return fleet;
  }
  const auto started = std::chrono::steady_clock::now();
  std::error_code failed;
  for (int i = 0; i < remote + embedded && !failed; ++i) {
    const std::string name = "db-" + std::to_string(i) + ".fdb";
    const bool isRemote = i < remote;
    const auto& [port, data] = servers[static_cast<std::size_t>(i) % servers.size()];
    const fs::path file = isRemote ? data / name : root / "embedded" / name;
    fs::copy_file(root / "template.fdb", file, fs::copy_options::overwrite_existing, failed);
    if (isRemote) {
      fleet.remote.push_back({"127.0.0.1/" + port + ":" + file.string(), "SYSDBA"});
    } else {
      fleet.embedded.push_back({file.string(), "SYSDBA"});
    }
  }
  if (failed) {
    fleet.error = "cannot copy " + (root / "template.fdb").string() + ": " + failed.message();
    fleet.remote.clear();
    fleet.embedded.clear();
    return fleet;
  }
  std::fprintf(stderr,
               "Fleet: %d databases on %zu servers and %d embedded files copied in %.1f s\n",
               remote, servers.size(), embedded,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return fleet;
}

// A targets file of the first `count` of `targets`, beside the benchmark program. Empty, with
// `error` set, when there are not that many.
std::string TargetsFile(const std::vector<Target>& targets, int count, const std::string& name,
                        std::string& error) {
  if (targets.size() < static_cast<std::size_t>(count)) {
    error = "only " + std::to_string(targets.size()) + " targets were set up, not " +
            std::to_string(count);
    return {};
  }
  const std::string path = ProgramDirectory() + name + "-" + std::to_string(count) + ".txt";
  std::ofstream out(path, std::ios::trunc);
  for (int i = 0; i < count; ++i) {
    out << targets[static_cast<std::size_t>(i)].database << '\t'
        << targets[static_cast<std::size_t>(i)].user << '\n';
  }
  return path;
}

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

std::vector<std::string> IsqlEnvironment() {
  const char* password = std::getenv("DatabasePassword");
  return {std::string("ISC_PASSWORD=") + (password == nullptr ? "" : password)};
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
  static const Fleet fleet = MakeFleet(LargestFleet(), EmbeddedFiles());
  std::string error = fleet.error;
  const bool embedded = sides.side == Side::EmbeddedRun || sides.side == Side::EmbeddedLoop;
  const std::vector<Target>& targets = embedded ? fleet.embedded : fleet.remote;
  const int count = sides.side == Side::SingleRun ? 1 : sides.count;
  std::string file;
  if (!targets.empty()) {
    file = TargetsFile(targets, count, embedded ? "embedded-targets" : "fleet-targets", error);
  }
  if (file.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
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
