// The check against its floor, over the private servers that scripts/bench starts on 127.0.0.1:
// one remote database against isql-fb -z; fleets at --jobs 16 against xargs -P 16 over isql-fb
// and against a client making only the checker's calls on 16 threads (floor_client); the cost
// per target from 100 to 5000 targets on one server; the peak memory at 5000 against one; and
// the fleet through the bridge gds32.dll against Firebird's client library directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/Comparison.h"
#include "bench/FleetTargets.h"
#include "bench/Processes.h"

namespace bench {
namespace {

// The checks that one run makes at once, and the processes xargs keeps going.
constexpr const char* Jobs = "16";
constexpr const char* DirectLibrary = "libfbclient.so.2";
// The fleets over every server, and the sizes on one server; the brief pass takes tiny ones.
constexpr int SpreadSizes[] = {200, 1000};
constexpr int QuickSpreadSize = 10;
constexpr int FewOnOne = 100;
constexpr int ManyOnOne = 5000;
constexpr int QuickFewOnOne = 10;
constexpr int QuickManyOnOne = 20;
// The largest run that an untimed pass precedes: larger sets were copied just before their
// first run and are in the page cache already.
constexpr int WarmedSize = 200;

std::vector<int> Spreads() {
  return Quick() ? std::vector<int>{QuickSpreadSize}
                 : std::vector<int>(std::begin(SpreadSizes), std::end(SpreadSizes));
}
int FewOnOneServer() { return Quick() ? QuickFewOnOne : FewOnOne; }
int ManyOnOneServer() { return Quick() ? QuickManyOnOne : ManyOnOne; }

enum class Side {
  Checker,  // one ibapicheck --jobs 16 --targets run, on the side's library
  Xargs,    // xargs -P 16 starting one isql-fb -z per target
  Floor,    // one floor_client run on 16 threads
  Single,   // one ibapicheck run on the first target, named on its command line
  Isql,     // one isql-fb -z process on the first target
  Calls,    // one floor_client run on the first target, on one thread
};

// The sides that check one target in one process.
bool OneTarget(Side side) {
  return side == Side::Single || side == Side::Isql || side == Side::Calls;
}

struct Sides {
  Side side;
  Placement placement;
  int count;            // the targets of one iteration
  bool bridge = false;  // the checker loads the bridge gds32.dll, not Firebird's library
};

// The one process of an iteration, or nothing with `error` set when it cannot be made.
std::optional<std::vector<std::string>> Command(const Sides& sides,
                                                const std::vector<Target>& targets,
                                                std::string& error) {
  const std::string library = sides.bridge ? BridgeLibrary() : DirectLibrary;
  if (library.empty()) {
    error = "this build has no bridge gds32.dll";
    return std::nullopt;
  }
  const std::string name = sides.placement == Placement::Spread ? "floor-spread" : "floor-one";
  switch (sides.side) {
    case Side::Checker:
      return std::vector<std::string>{CHECKER_PATH,
                                      "--library",
                                      library,
                                      "--jobs",
                                      Jobs,
                                      "--targets",
                                      WriteTargetsFile(targets, name)};
    case Side::Floor:
      return std::vector<std::string>{FLOOR_CLIENT_PATH, DirectLibrary, Jobs,
                                      WriteTargetsFile(targets, name)};
    case Side::Calls:
      return std::vector<std::string>{FLOOR_CLIENT_PATH, DirectLibrary, "1",
                                      WriteTargetsFile(targets, name + "-first")};
    case Side::Xargs:
      // One database name a line as isql-fb's last argument; isql-fb reads the statements
      // from -i, and xargs ends with 123 when one of them fails.
      return std::vector<std::string>{XARGS_PATH,
                                      "-P",
                                      Jobs,
                                      "-n",
                                      "1",
                                      "-d",
                                      "\n",
                                      "-a",
                                      WriteTargetsFile(targets, name + "-names", true),
                                      ISQL_PATH,
                                      "-z",
                                      "-q",
                                      "-user",
                                      targets.front().user,
                                      "-i",
                                      IsqlInput()};
    case Side::Single:
      return std::vector<std::string>{CHECKER_PATH, "--library",          library,
                                      "--user",     targets.front().user, targets.front().database};
    case Side::Isql:
      return std::vector<std::string>{ISQL_PATH,
                                      "-z",
                                      "-q",
                                      "-user",
                                      targets.front().user,
                                      "-i",
                                      IsqlInput(),
                                      targets.front().database};
  }
  return std::nullopt;
}

// One process an iteration: its time is the wall time per target, and the peak-memory counter
// its peak.
void FloorRun(benchmark::State& state, Sides sides) {
  std::string error;
  const int count = OneTarget(sides.side) ? 1 : sides.count;
  const std::vector<Target> targets = FleetTargets(sides.placement, count, error);
  std::optional<std::vector<std::string>> command;
  if (!targets.empty()) {
    command = Command(sides, targets, error);
  }
  if (!command) {
    state.SkipWithError(error.c_str());
    return;
  }
  // isql-fb and xargs take the password from the environment; the checker and the floor from
  // DatabasePassword, which scripts/bench exports.
  const std::vector<std::string> environment = sides.side == Side::Xargs || sides.side == Side::Isql
                                                   ? IsqlEnvironment()
                                                   : std::vector<std::string>();
  const auto once = [&] { return RunProcess(*command, "/dev/null", error, environment); };
  // One untimed pass before a benchmark's first repetition, so that every side finds the
  // servers' files in the page cache.
  static std::set<std::tuple<Side, Placement, int, bool>> warmed;
  if (count <= WarmedSize &&
      warmed.insert({sides.side, sides.placement, count, sides.bridge}).second && !once()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double peakBytes = 0;
  for (auto _ : state) {
    const std::optional<ProcessRun> run = once();
    if (!run) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(run->seconds / count);
    peakBytes += run->peakBytes;
  }
  state.counters[PeakMemoryCounter] =
      benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations);
}

// A run of a thousand targets or more takes seconds, its xargs side longer: fewer repetitions
// for them. A single process is short, so it runs a few times an iteration.
void Register(const std::string& name, Sides sides) {
  const bool single = OneTarget(sides.side);
  benchmark::RegisterBenchmark(name.c_str(), FloorRun, sides)
      ->UseManualTime()
      ->Iterations(single && !Quick() ? 3 : 1)
      ->Repetitions(Quick() ? 1 : (sides.count >= 1000 && !single ? 3 : (single ? 9 : 5)))
      ->Unit(benchmark::kMillisecond);
}

std::string Sized(const char* key, int count) { return key + std::to_string(count); }

}  // namespace

void RegisterFloor() {
  const std::string jobs = std::string(" --jobs ") + Jobs;
  AddRow({"Floor/Remote",
          "ibapicheck, one database on a server: whole run vs isql-fb -z SHOW VERSION/DATABASE",
          Measure::Time, 0.4});
  // What the calls alone cost in one process: isql-fb's time less its exit wait is mostly the
  // server's, so this row shows how near the checker comes to what it cannot go below.
  AddRow({"Floor/RemoteCalls",
          "ibapicheck, one database on a server: whole run vs the checker's calls alone "
          "(floor_client, one thread)",
          Measure::Time, 1.10, std::nullopt, "Floor/Remote/program"});
  Register("Floor/Remote/program", {Side::Single, Placement::Spread, 1});
  Register("Floor/Remote/reference", {Side::Isql, Placement::Spread, 1});
  Register("Floor/RemoteCalls/reference", {Side::Calls, Placement::Spread, 1});

  for (const int size : Spreads()) {
    const std::string fleet = Sized("Floor/Fleet", size) + "/program";
    const std::string targets = ", " + std::to_string(size) + " targets over the fleet's servers: ";
    AddRow(
        {Sized("Floor/Xargs", size),
         "ibapicheck" + jobs + targets + "wall time per target vs xargs -P " + Jobs + " isql-fb -z",
         Measure::Time, 0.4, std::nullopt, fleet});
    AddRow({Sized("Floor/Client", size),
            "ibapicheck" + jobs + targets + "wall time per target vs the checker's calls on " +
                Jobs + " threads (floor_client)",
            Measure::Time, 1.10, std::nullopt, fleet});
    Register(fleet, {Side::Checker, Placement::Spread, size});
    Register(Sized("Floor/Xargs", size) + "/reference", {Side::Xargs, Placement::Spread, size});
    Register(Sized("Floor/Client", size) + "/reference", {Side::Floor, Placement::Spread, size});
  }
  // The bridge's row takes the largest fleet's run on Firebird's library as its reference.
  const int largest = Spreads().back();
  AddRow({Sized("Floor/Bridge", largest),
          "ibapicheck" + jobs + ", " + std::to_string(largest) +
              " targets over the fleet's servers: wall time per target through the bridge "
              "gds32.dll vs "
              "libfbclient.so.2",
          Measure::Time, 1.10, std::nullopt, "", Sized("Floor/Fleet", largest) + "/program"});
  Register(Sized("Floor/Bridge", largest) + "/program",
           {Side::Checker, Placement::Spread, largest, true});

  const int few = FewOnOneServer();
  const int many = ManyOnOneServer();
  const std::string manyRun = Sized("Floor/One", many) + "/program";
  AddRow({"Floor/Flat",
          "ibapicheck" + jobs + ", one server: wall time per target at " + std::to_string(many) +
              " targets vs at " + std::to_string(few),
          Measure::Time, 1.10, 0.90, manyRun, Sized("Floor/One", few) + "/program"});
  AddRow({"Floor/Memory",
          "ibapicheck" + jobs + ", " + std::to_string(many) +
              " targets on one server: peak resident memory vs one target",
          Measure::PeakMemory, 1.5, std::nullopt, manyRun, "Floor/Remote/program"});
  Register(Sized("Floor/One", few) + "/program", {Side::Checker, Placement::FirstServer, few});
  Register(manyRun, {Side::Checker, Placement::FirstServer, many});
}

}  // namespace bench
