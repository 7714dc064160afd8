// The built ibapicheck on many targets of a private server, traced by strace: the threads that
// a run starts stay at its jobs plus a few of the library's and the program's own, not one or
// two a target, since the workers live for the run and one watchdog serves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "check/run/ExitStatus.h"
#include "tests/check/program/RefusingPort.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;
constexpr int Targets = 40;
constexpr int Jobs = 4;
// The threads started besides the workers and the attach probes: the one watcher, the program's
// signal thread, and those of the client library (measured: a few per run, none per attach).
constexpr int OtherThreads = 8;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One thread or process that the traced run started: the thread that started it, and its id.
struct Start {
  long Parent = 0;
  long Child = 0;
};

// The threads or processes that the traced run started: its clone and clone3 calls that
// succeeded, each counted once (an interrupted call's resumption carries its result). strace -f
// begins each line with the calling thread's id and ends a call with "= <the new id>".
std::vector<Start> ThreadStarts(const std::string& trace) {
  std::istringstream in(trace);
  std::vector<Start> starts;
  for (std::string line; std::getline(in, line);) {
    const bool clone = line.find("clone(") != std::string::npos ||
                       line.find("clone3(") != std::string::npos ||
                       line.find("<... clone") != std::string::npos;
    const std::string::size_type result = line.rfind("= ");
    if (clone && line.find("unfinished") == std::string::npos &&
        line.find("= -1") == std::string::npos && result != std::string::npos) {
      starts.push_back({std::atol(line.c_str()), std::atol(line.c_str() + result + 2)});
    }
  }
  return starts;
}

// The threads that `root` started, and theirs in turn, `root` itself among them.
std::vector<long> Descendants(const std::vector<Start>& starts, long root) {
  std::vector<long> found = {root};
  for (std::size_t next = 0; next < found.size(); ++next) {
    for (const Start& start : starts) {
      if (start.Parent == found[next]) {
        found.push_back(start.Child);
      }
    }
  }
  return found;
}

// What a traced run of many targets started: every thread, and the attach probes' among them.
struct TracedRun {
  int Starts = 0;
  int Probes = 0;
  std::string ByThread;  // each starting thread and how many it started, for a failure's text
};

// Names of the server's one database, `Targets` of them, one a line, each its own target:
// "./" repeated makes each name its own while the server opens the same file.
std::string NamesOfOneDatabase(const SuiteServer& server) {
  const std::string database = server.Database();
  const std::string::size_type slash = database.rfind('/');
  std::string list;
  for (int i = 0; i < Targets; ++i) {
    std::string path = database.substr(0, slash + 1);
    for (int k = 0; k < i; ++k) {
      path += "./";
    }
    list += server.Address() + ":" + path + database.substr(slash + 1) + "\n";
  }
  return list;
}

// Checks the targets of `list` at --jobs `Jobs` under strace through `library`, logging in
// with `password`, and counts the threads the run started. Fails the test when the run's exit
// status is not `status`.
TracedRun TraceTargets(const std::string& list, const std::string& password, int status,
                       const std::string& library = Client) {
  const TemporaryFolder folder;
  WriteFile(folder.Path() + "/targets", list);

  const std::string trace = folder.Path() + "/trace";
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const ProgramRun run = RunProgram(
      {STRACE_PROGRAM, "-f", "-e", "trace=clone,clone3", "-o", trace, Checker, "--library", library,
       "--format", "json", "--jobs", std::to_string(Jobs), "--targets", folder.Path() + "/targets"},
      {{"XDG_CONFIG_HOME", folder.Path() + "/config"},
       {"DatabasePassword", password},
       {"ASAN_OPTIONS", std::string(sanitizer == nullptr ? "" : sanitizer) + ":detect_leaks=0"}},
      "", std::chrono::seconds(120));
  TracedRun traced;
  EXPECT_EQ(run.ExitCode, status) << run.Output;
  const std::string text = ReadWhole(trace);
  const std::vector<Start> all = ThreadStarts(text);
  EXPECT_FALSE(all.empty()) << "the trace shows no thread start at all:\n" << text;
  // The attach probes' threads are left out, with whatever they start: the one watcher starts
  // one for each attach still under way after a second, which on a loaded machine may be many,
  // and always from that one thread. So the thread other than the main one that started the
  // most is not counted, nor is anything started below the threads it started.
  const long main = std::atol(text.c_str());
  std::map<long, int> by;
  for (const Start& start : all) {
    ++by[start.Parent];
  }
  long watcher = 0;
  int mostByOther = 0;
  for (const auto& [thread, count] : by) {
    if (thread != main && count > mostByOther) {
      mostByOther = count;
      watcher = thread;
    }
    traced.ByThread += " " + std::to_string(thread) + (thread == main ? " (main)" : "") + ": " +
                       std::to_string(count) + ";";
  }
  if (watcher != 0) {
    const std::vector<long> below = Descendants(all, watcher);
    for (const Start& start : all) {
      traced.Probes += std::find(below.begin(), below.end(), start.Parent) != below.end() ? 1 : 0;
    }
  }
  traced.Starts = static_cast<int>(all.size());
  return traced;
}

// Fails the test when `run` started more than `bound` threads besides the attach probes';
// `what` names the targets, `allowed` says what the bound is made of.
void ExpectStartsWithin(const TracedRun& run, int bound, const std::string& what,
                        const std::string& allowed) {
  EXPECT_LE(run.Starts - run.Probes, bound)
      << run.Starts << " threads started for " << Targets << " " << what << " at --jobs " << Jobs
      << " (" << run.Probes << " of them by one thread and those it started, left out): more "
      << "than " << allowed << " and " << OtherThreads << " others. By thread:" << run.ByThread;
}

TEST(ThreadStarts, ManyTargetsStartTheJobsThreadsNotOneOrTwoATarget) {
  const SuiteServer server("/data/threads.fdb");
  ASSERT_TRUE(server.Started()) << "the server did not start";
  ExpectStartsWithin(TraceTargets(NamesOfOneDatabase(server), server.Password(), 0),
                     Jobs + OtherThreads, "targets", "the jobs");
}

// Through the bridge gds32.dll, each attach to a server runs on a helper thread that the bridge
// keeps for the next attach: at most one a job more, not one a target.
TEST(ThreadStarts, ManyTargetsThroughTheBridgeKeepItsAttachThreads) {
  const SuiteServer server("/data/threads-bridge.fdb");
  ASSERT_TRUE(server.Started()) << "the server did not start";
  const std::string bridge = std::filesystem::path(Checker).parent_path() / "gds32.dll";
  ExpectStartsWithin(TraceTargets(NamesOfOneDatabase(server), server.Password(), 0, bridge),
                     2 * Jobs + OtherThreads, "targets through the bridge", "two a job");
}

// An attach refused on the network is diagnosed, and its diagnosis probes the network path to
// the server. On an address written out (127.0.0.1) that probe starts no thread of its own
// for the look-up.
TEST(ThreadStarts, RefusedTargetsDiagnosedStartNoThreadATarget) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0) << "no port of 127.0.0.1 could be held";
  std::string list;
  for (int i = 0; i < Targets; ++i) {
    list += refusing.Target("refused-" + std::to_string(i)) + "\n";
  }
  ExpectStartsWithin(TraceTargets(list, "any", check::AttachFailedStatus), Jobs + OtherThreads,
                     "refused targets", "the jobs");
}

}  // namespace
