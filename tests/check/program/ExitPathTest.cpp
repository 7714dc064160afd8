// The built ibapicheck's end, traced by strace: a run whose every attachment was remote and
// detached ends without the client library's exit handler (whose wait is a 50 ms sleep),
// while an embedded run, a failed remote attach and the Prometheus exporter's kin keep it; the
// output read whole through a real pipe in every form; and the embedded database free at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/check/program/RefusingPort.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a trace with a sleep of exactly 50 ms: the wait of the library's exit handler
// (nanosleep or clock_nanosleep with {tv_sec=0, tv_nsec=50000000}).
int ExitSleepsIn(const std::string& trace) {
  std::istringstream in(trace);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("nanosleep(") != std::string::npos &&
        line.find("tv_nsec=50000000}") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

struct TracedRun {
  ProgramRun Run;
  std::string Trace;
};

class ExitPath : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/exit.fdb");
    folder_ = std::make_unique<TemporaryFolder>();
    embedded_ = folder_->Path() + "/embedded.fdb";
    ASSERT_TRUE(CreateDatabase(embedded_));
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  static std::string Remote() { return server_->Address() + ":" + server_->Database(); }
  // The same database by another name of the same server.
  static std::string OtherName() {
    return "localhost/" + std::to_string(server_->Port()) + ":" + server_->Database();
  }

  // The checker on Firebird's own library under `strace -f` of its sleeps and its end, its
  // standard output on RunProgram's pipe.
  static TracedRun Traced(const std::vector<std::string>& arguments) {
    const std::string trace = folder_->Path() + "/trace";
    std::vector<std::string> command = {
        STRACE_PROGRAM, "-f",  "-e",    "trace=nanosleep,clock_nanosleep,exit_group",
        "-o",           trace, Checker, "--library",
        Client};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // No leak check in a sanitizer build, which cannot run under strace.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    TracedRun traced;
    traced.Run = RunProgram(
        command,
        {{"XDG_CONFIG_HOME", folder_->Path() + "/config"},
         {"DatabasePassword", server_->Password()},
         {"ASAN_OPTIONS", std::string(sanitizer == nullptr ? "" : sanitizer) + ":detect_leaks=0"}},
        "", std::chrono::seconds(120));
    traced.Trace = ReadWhole(trace);
    return traced;
  }

  static inline std::unique_ptr<SuiteServer> server_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string embedded_;
};

TEST_F(ExitPath, ARemoteRunEndsWithoutTheLibrarysExitSleepAndItsOutputWhole) {
  struct Case {
    std::vector<std::string> Arguments;
    int Status;
    std::string Last;  // the output's last line, there only when nothing was lost
  };
  const std::vector<Case> cases = {
      {{Remote()}, 0, "Result: every step passed."},
      {{"--json", Remote()}, 0, "}"},
      {{"--format", "nagios", Remote()}, 0, ""},
      {{"--format", "prometheus", Remote(), OtherName()},
       0,
       "firebird_up{target=\"" + OtherName() + "\"} 1"},
  };
  for (const Case& item : cases) {
    const TracedRun traced = Traced(item.Arguments);
    const std::string shown = item.Arguments.front();
    EXPECT_EQ(traced.Run.ExitCode, item.Status) << shown << "\n" << traced.Run.Output;
    EXPECT_EQ(ExitSleepsIn(traced.Trace), 0) << shown << ": the library's exit handler ran:\n"
                                             << traced.Trace;
    EXPECT_NE(traced.Trace.find("exit_group(" + std::to_string(item.Status) + ")"),
              std::string::npos)
        << shown << ":\n"
        << traced.Trace;
    ASSERT_FALSE(traced.Run.Output.empty()) << shown;
    EXPECT_EQ(traced.Run.Output.back(), '\n') << shown << ": cut short:\n" << traced.Run.Output;
    if (!item.Last.empty()) {
      EXPECT_NE(traced.Run.Output.find(item.Last + "\n"), std::string::npos)
          << shown << ": cut short:\n"
          << traced.Run.Output;
    }
  }
}

// The normal exit, with its sleep, wherever a remote attachment was made but the fast exit is
// not safe: beside an embedded attachment (the engine closes its files), or beside a remote
// attach that failed (the library may hold its state). An embedded run alone, or a failed
// attach alone, leaves the handler no connection to wait for, so no sleep tells the exits
// apart there; TheEmbeddedDatabaseIsFreeAtOnceAfterTheRun holds the embedded run to its close.
TEST_F(ExitPath, EmbeddedRunsAndFailedAttachesKeepTheLibrarysExit) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0) << "no port of 127.0.0.1 could be bound";
  struct Case {
    std::vector<std::string> Arguments;
    int Status;
  };
  const std::vector<Case> cases = {
      {{"--json", "--no-retry", Remote(), refusing.Target("none")}, 4},
      {{"--json", Remote(), embedded_}, 0},
  };
  for (const Case& item : cases) {
    const TracedRun traced = Traced(item.Arguments);
    const std::string shown = item.Arguments.back();
    EXPECT_EQ(traced.Run.ExitCode, item.Status) << shown << "\n" << traced.Run.Output;
    EXPECT_GE(ExitSleepsIn(traced.Trace), 1)
        << shown << ": the library's exit handler did not run:\n"
        << traced.Trace;
  }
}

// After an embedded run, another process attaches to the same database at once: the engine
// closed it as the checker ended.
TEST_F(ExitPath, TheEmbeddedDatabaseIsFreeAtOnceAfterTheRun) {
  for (int round = 0; round < 3; ++round) {
    const ProgramRun run = RunProgram({Checker, "--library", Client, "--user", "SYSDBA", embedded_},
                                      {{"XDG_CONFIG_HOME", folder_->Path() + "/config"}}, "",
                                      std::chrono::seconds(60));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const ProgramRun after =
        RunProgram({ISQL_PROGRAM, "-q", "-user", "SYSDBA", embedded_}, {},
                   "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0;\n",
                   std::chrono::seconds(60));
    EXPECT_EQ(after.ExitCode, 0) << after.Output;
    // isql's own attachment is the only one: the count under the heading's rule is 1.
    std::istringstream lines(after.Output);
    std::string count;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("====") != std::string::npos && std::getline(lines, count)) {
        break;
      }
    }
    count.erase(0, count.find_first_not_of(' '));
    EXPECT_EQ(count.substr(0, count.find(' ')), "1") << after.Output;
  }
}

}  // namespace
