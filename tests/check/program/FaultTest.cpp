// ibapicheck's own process under faults, the first half: SIGINT and SIGTERM at the password
// prompt on a real pseudo-terminal, and during an attach to a real server that was stopped
// (the second half is OutputFaultTest.cpp).
#include "tests/support/CheckerChild.h"

namespace {

using namespace faulttest;

// ---- At the password prompt, on a pseudo-terminal --------------------------------------------

struct PromptCase {
  const char* what;
  std::function<void(Terminal&, pid_t)> act;
  int status;
  const char* stderrLine;  // shown on the terminal; empty for none
};

class Prompt : public testing::Test {
 protected:
  TemporaryFolder folder_;
};

TEST_F(Prompt, EveryWayOutGivesTheEchoBackAndASignalEndsTheRunAtOnce) {
  const std::vector<PromptCase> cases = {
      {"Ctrl+C", [](Terminal& terminal, pid_t) { terminal.Type("\x03"); }, 130,
       "ibapicheck: interrupted by SIGINT before the attach step; ending."},
      {"SIGTERM", [](Terminal&, pid_t child) { kill(child, SIGTERM); }, 143,
       "ibapicheck: interrupted by SIGTERM before the attach step; ending."},
      // No password is sent, and the attach to a missing file fails as it would.
      {"Ctrl+D", [](Terminal& terminal, pid_t) { terminal.Type("\x04"); }, 4, ""},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal terminal;
    ASSERT_TRUE(terminal.Echoes()) << "a new terminal echoes";
    Launch launch;
    launch.arguments = {"--json", "--library", "libfbclient.so.2",
                        "--user", "SYSDBA",    folder_.Path() + "/missing.fdb"};
    launch.terminal = terminal.Theirs();
    launch.closeInChild = terminal.Ours();
    Child child(launch);
    ASSERT_TRUE(terminal.WaitFor("Password for SYSDBA: ", Milliseconds(30000)))
        << "no prompt; the terminal showed:\n"
        << terminal.Shown;
    EXPECT_FALSE(terminal.Echoes()) << "the echo is off while the prompt waits";
    const auto acted = Clock::now();
    c.act(terminal, child.Pid());
    ASSERT_TRUE(child.Wait(Milliseconds(20000))) << "still running 20 s after " << c.what;
    terminal.ReadFor(100);
    const long long took = MillisecondsSince(acted, child.EndedAt);
    Measured(std::string("prompt, ") + c.what + " to the end", took);
    EXPECT_TRUE(terminal.Echoes()) << "the echo stayed off after " << c.what;
    EXPECT_EQ(child.ExitCode, c.status) << terminal.Shown << child.Output;
    const json report = ParsedJson(child.Output);
    if (c.status == 4) {
      ExpectStatuses(report, {"ok", "ok", "failed", "not run", "not run", "not run"});
      continue;
    }
    EXPECT_LE(took, SignalBound.count());
    ExpectStatuses(report,
                   {"ok", "ok", "interrupted", "interrupted", "interrupted", "interrupted"});
    const std::string signal = c.status == 130 ? "SIGINT" : "SIGTERM";
    EXPECT_EQ(report["steps"][2]["messages"],
              json::array({"Interrupted by " + signal + " before this step began."}));
    EXPECT_NE(terminal.Shown.find(c.stderrLine), std::string::npos) << terminal.Shown;
  }
}

// The one password policy: a run of one target asks on a terminal in every form; --alive and a
// run of several targets never do. Ctrl+D at the prompt sends no password, and the attach to a
// missing file fails as it would.
TEST_F(Prompt, OneTargetAsksInEveryFormAndAliveOrSeveralTargetsNever) {
  const std::string missing = folder_.Path() + "/missing.fdb";
  struct FormCase {
    std::vector<std::string> form;
    bool asks;
    int status;  // a failed attach's, as each form gives it; with --alive the engine answered
  };
  const std::vector<FormCase> cases = {
      {{"--json"}, true, 4},
      {{"--format", "nagios"}, true, 2},
      {{"--format", "prometheus"}, true, 4},
      {{"--output", folder_.Path() + "/out.txt"}, true, 4},
      {{"--alive"}, false, 0},
      {{"--json", missing}, false, 4},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.form));
    Terminal terminal;
    Launch launch;
    launch.arguments = {"--library", "libfbclient.so.2", "--user", "SYSDBA"};
    launch.arguments.insert(launch.arguments.end(), c.form.begin(), c.form.end());
    launch.arguments.push_back(missing);
    launch.terminal = terminal.Theirs();
    launch.closeInChild = terminal.Ours();
    Child child(launch);
    const bool asked = terminal.WaitFor("Password for SYSDBA: ", Milliseconds(c.asks ? 30000 : 0));
    if (asked) {
      terminal.Type("\x04");
    }
    ASSERT_TRUE(child.Wait(Milliseconds(30000))) << "still running; the terminal showed:\n"
                                                 << terminal.Shown;
    terminal.ReadFor(100);
    EXPECT_EQ(terminal.Shown.find("Password for SYSDBA: ") != std::string::npos, c.asks)
        << terminal.Shown;
    EXPECT_EQ(child.ExitCode, c.status) << terminal.Shown << child.Output;
  }
}

// ---- During an attach to a stopped server --------------------------------------------------

// True when `pid` holds a socket: the attach has connected to the server.
bool HoldsSocket(pid_t pid) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError).string().rfind("socket:", 0) == 0) {
      return true;
    }
  }
  return false;
}

struct AttachCase {
  const char* route;
  std::vector<std::string> arguments;  // before the common ones
  int signal;
  int status;
};

class StoppedServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/check.fdb");
    password_ = server_->Password();
    remote_ = server_->Address() + ":" + server_->Database();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  static inline std::string password_;
  static inline std::string remote_;
  static inline std::unique_ptr<SuiteServer> server_;
};

TEST_F(StoppedServer, ASignalDuringTheAttachEndsTheRunAtOnceWithItsStatus) {
  const std::vector<AttachCase> cases = {
      {"Direct", {"--library", "libfbclient.so.2"}, SIGINT, 130},
      {"Direct", {"--library", "libfbclient.so.2"}, SIGTERM, 143},
      {"Bridge", {}, SIGINT, 130},
  };
  for (const AttachCase& c : cases) {
    const std::string signal = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(std::string(c.route) + ", " + signal);
    Launch launch;
    launch.arguments = c.arguments;
    launch.arguments.insert(launch.arguments.end(),
                            {"--json", "--timeout", "60", "--user", "SYSDBA", remote_});
    launch.environment = {{"DatabasePassword", password_}};
    server_->Pause();
    Child child(launch);
    const bool connected = WaitUntil([&] { return HoldsSocket(child.Pid()); }, Milliseconds(30000));
    std::this_thread::sleep_for(Milliseconds(200));  // well inside the attach's wait
    const auto sent = Clock::now();
    kill(child.Pid(), c.signal);
    const bool ended = child.Wait(Milliseconds(20000));
    server_->Resume();
    ASSERT_TRUE(connected) << "the attach never connected; error output:\n" << child.Error;
    ASSERT_TRUE(ended) << "still running 20 s after " << signal;
    const long long took = MillisecondsSince(sent, child.EndedAt);
    Measured(std::string("stopped server, ") + c.route + ", " + signal + " to the end", took);
    EXPECT_LE(took, SignalBound.count());
    EXPECT_EQ(child.ExitCode, c.status) << child.Error;
    EXPECT_EQ(child.Output.find(password_), std::string::npos) << "the password was shown";
    const json report = ParsedJson(child.Output);
    ExpectStatuses(report,
                   {"ok", "ok", "interrupted", "interrupted", "interrupted", "interrupted"});
    EXPECT_EQ(report["steps"][2]["messages"],
              json::array({"Interrupted by " + signal + " while this step ran."}));
    EXPECT_EQ(report["steps"][3]["messages"], json::array()) << "later steps say nothing";
    EXPECT_EQ(report["ok"], false);
    EXPECT_NE(child.Error.find("ibapicheck: interrupted by " + signal +
                               " during the attach step; ending.\n"),
              std::string::npos)
        << child.Error;
  }
}

}  // namespace
