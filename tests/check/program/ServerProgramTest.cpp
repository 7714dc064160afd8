// ibapicheck against a real server on 127.0.0.1, through the bridge and directly: passwords,
// stopped servers, and calls cut off at the timeout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check/report/TextAndJson.h"
#include "tests/check/program/ProgramReport.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

// Checks a database checker against one live server, running each test body once per route. The
// server, its password and its remote name are static and shared by the suite, so a test that
// freezes the server has to let it go on before it ends. Some tests launch the built program and
// judge its exit status and output. Others call check::RunCheck in this process, where a progress
// object blocks a chosen step from StepStarted and an overrun callback frees the call if the
// timeout alone did not.
extern char** environ;

namespace {

using namespace enginetest;
using namespace programtest;
using nlohmann::json;

// Besides being launched, this path locates the bridge: the tests that call RunCheck themselves
// take gds32.dll from the same folder.
const std::string Checker = CheckerProgram();

// ---- A real server on 127.0.0.1 ---------------------------------------------------------------

class Server : public testing::TestWithParam<Route> {
 protected:
  // Runs once before the suite's first test, so both routes meet the same server and database. The
  // remote name joins address and path with a colon, and a later test splits it again at the first
  // colon.
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/check.fdb");
    password_ = server_->Password();
    remote_ = server_->Address() + ":" + server_->Database();
  }
  static void TearDownTestSuite() { server_.reset(); }
  // A fatal failure here makes the framework skip the test body, so no test goes on to use the
  // process id or address of a server that did not start.
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  // Builds the command line in a fixed order: the route's arguments, then the extra ones, then the
  // JSON switch, the user and the database last. The password travels in the environment variable
  // DatabasePassword, not among the arguments.
  ProgramRun Check(const std::string& password, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"--json", "--user", "SYSDBA", remote_});
    return RunChecker(arguments, {{"DatabasePassword", password}});
  }

  static inline std::string password_;
  static inline std::string remote_;
  static inline std::unique_ptr<SuiteServer> server_;
};

// The password is searched for in the raw output before the JSON is parsed, so a leak outside the
// report's fields would be found too.
TEST_P(Server, TheRightPasswordPassesEveryStepAndIsInNoOutput) {
  const ProgramRun run = Check(password_);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find(password_), std::string::npos) << "the password was shown";
  const json report = ParseJsonReport(run);
  ExpectDocumentedTypes(report);
  EXPECT_EQ(report["database"]["site"], HostName());
  EXPECT_FALSE(report["database"]["hosts"].empty()) << "a remote attachment names more hosts";
}

TEST_P(Server, AWrongPasswordFailsTheAttachInTheServersWords) {
  const std::string wrong = NewPassword();
  const ProgramRun run = Check(wrong);
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  EXPECT_EQ(run.Output.find(wrong), std::string::npos) << "the password was shown";
  // Steps are counted from zero, so index 2 is the third step of the report, the attach. The fatal
  // assertion on its messages below guards the read of the first one.
  const json attach = ParseJsonReport(run)["steps"][2];
  EXPECT_EQ(attach["status"], "failed");
  ASSERT_FALSE(attach["messages"].empty());
  EXPECT_EQ(attach["messages"][0],
            "Your user name and password are not defined. Ask your database administrator to set "
            "up a Firebird login.");
  EXPECT_FALSE(attach["codes"].empty());
  // The same failure is run again without the JSON switch, because the text report is written
  // separately and must hide the rejected password as well.
  const ProgramRun text = RunChecker({"--user", "SYSDBA", remote_}, {{"DatabasePassword", wrong}});
  EXPECT_EQ(text.Output.find(wrong), std::string::npos) << "the password was shown";
}

// Stops the server (SIGSTOP) while it lives and lets it go on again after.
class StoppedServer {
 public:
  // A stopped process keeps its listening socket, and the kernel can still complete connections to
  // it. The client therefore waits for an answer instead of being refused, which is what makes the
  // timeout the thing under test.
  explicit StoppedServer(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  // Continuing in the destructor means that a failed expectation or an early return cannot leave
  // the shared server frozen for the tests that follow.
  ~StoppedServer() { kill(pid_, SIGCONT); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

 private:
  pid_t pid_;
};

// Three limits apply: the checker's own timeout of 2 s, the 8 s by which it should have ended, and
// the 30 s after which the test gives up on it. The elapsed time is cut to whole seconds, so 8.9 s
// counts as 8 and still passes.
TEST_P(Server, AStoppedServerEndsTheCheckWithinAFewSecondsWithStatusSeven) {
  const StoppedServer stopped(server_->Pid());
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunChecker(
      [&] {
        std::vector<std::string> arguments = GetParam().arguments;
        arguments.insert(arguments.end(), {"--timeout", "2", "--user", "SYSDBA", remote_});
        return arguments;
      }(),
      {{"DatabasePassword", password_}}, std::chrono::seconds(30));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_FALSE(run.TimedOut) << "still running after 30 s";
  EXPECT_EQ(run.ExitCode, 7) << run.Output;
  EXPECT_LE(seconds, 8) << run.Output;
  EXPECT_NE(run.Output.find("The attach step ran past the timeout of 2 s."), std::string::npos)
      << run.Output;
}

// The name has 40 bytes against a limit of 31, so status 1 is expected instead of the 4 that a
// rejected login gives. A normal check afterwards shows that the server still serves.
TEST_P(Server, ALongUserNameIsRefusedBeforeAnyCallAndTheServerStillAnswers) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--user", std::string(40, 'u'), remote_});
  const ProgramRun run = RunChecker(arguments, {{"DatabasePassword", password_}});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("The user name is 40 bytes long, but at most 31 are sent: Firebird's "
                            "engine allows no longer name, and a Firebird 3 server aborts on one."),
            std::string::npos)
      << run.Output;
  // Signal 0 delivers nothing and just tests that the process exists. That alone does not prove it
  // answers, hence the full check that follows.
  ASSERT_EQ(kill(server_->Pid(), 0), 0) << "the server process is gone";
  const ProgramRun after = Check(password_);
  EXPECT_EQ(after.ExitCode, 0) << "the server no longer answers:\n" << after.Output;
  EXPECT_EQ(kill(server_->Pid(), 0), 0) << "the server process is gone";
}

// One row of the credentials test: the environment to run with, the exit status expected from both
// formats, and how each format names the password's source.
struct CredentialsCase {
  const char* what;
  std::map<std::string, std::string> environment;  // beside no password setting at all
  int status;
  const char* inJson;
  const char* inText;
};

TEST_P(Server, SaysWhereThePasswordCameFromInTextAndJson) {
  // No terminal: the standard input is a pipe, so nothing is asked for.
  const std::vector<CredentialsCase> cases = {
      {"DatabasePassword",
       {{"DatabasePassword", password_}},
       0,
       "DatabasePassword",
       "user from --user, password from DatabasePassword"},
      {"ISC_PASSWORD with no terminal",
       {{"ISC_PASSWORD", password_}},
       0,
       "ISC_PASSWORD",
       "user from --user, password from ISC_PASSWORD"},
      {"none", {}, 4, "none", "user from --user, no password"},
  };
  for (const CredentialsCase& c : cases) {
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"--user", "SYSDBA", remote_});
    const ProgramRun text = RunChecker(arguments, c.environment);
    EXPECT_EQ(text.ExitCode, c.status) << c.what << "\n" << text.Output;
    EXPECT_NE(text.Output.find(std::string("  Credentials     ") + c.inText + "\n"),
              std::string::npos)
        << c.what << "\n"
        << text.Output;
    // The switch goes in at the front so that the same argument list, with the database still
    // last, serves the second run.
    arguments.insert(arguments.begin(), "--json");
    const ProgramRun run = RunChecker(arguments, c.environment);
    EXPECT_EQ(run.ExitCode, c.status) << c.what << "\n" << run.Output;
    const json report = ParseJsonReport(run);
    ExpectDocumentedTypes(report);
    EXPECT_EQ(report["database"]["credentials"]["password"], c.inJson) << c.what;
    EXPECT_EQ(report["database"]["credentials"]["user"], "--user") << c.what;
    for (const ProgramRun* shown : {&text, &run}) {
      EXPECT_EQ(shown->Output.find(password_), std::string::npos) << "the password was shown";
    }
  }
}

// A loopback TCP proxy in front of a server: forwards both ways until told to stall, then
// forwards nothing more and answers nothing, its connections left open until it goes.
class StallingProxy {
 public:
  // Binds to port 0, so the kernel picks a free port, which getsockname then reads back. On
  // failure the test is marked failed, the port stays 0 and no thread starts; the destructor copes
  // with that state.
  explicit StallingProxy(int serverPort) : serverPort_(serverPort) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "the proxy could not listen: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the serving thread uses the sockets and the listener without a lock, so it
  // is joined before any of them is closed. It sees the stop flag after at most about 50 ms of
  // waiting in poll.
  ~StallingProxy() {
    stopping_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (const int socket : sockets_) {
      close(socket);
    }
    if (listener_ >= 0) {
      close(listener_);
    }
  }
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  int Port() const { return port_; }
  void Stall() { stalled_ = true; }
  // Closes every connection, which frees a call still waiting on one.
  void Cut() { cut_ = true; }

 private:
  // Returns a connected socket that the caller owns, or -1 whether creating or connecting it
  // failed.
  int Connect() const {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
    if (server >= 0 &&
        connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(server);
      return -1;
    }
    return server;
  }

  // Sockets are kept in pairs: client, server.
  void Serve() {
    while (!stopping_) {
      if (cut_) {
        for (const int socket : sockets_) {
          // Shutting down ends both directions and wakes the peers, but keeps the descriptor open.
          // The list thus keeps its pairs, and the destructor can close each socket once.
          shutdown(socket, SHUT_RDWR);
        }
      }
      // The listener takes slot 0, so slot i watches socket i - 1 of the list. Once stalled, just
      // the listener is watched: new connections are still accepted, but their bytes go nowhere.
      std::vector<pollfd> watched = {{listener_, POLLIN, 0}};
      if (!stalled_) {
        for (const int socket : sockets_) {
          watched.push_back({socket, POLLIN, 0});
        }
      }
      // The limit of 50 ms brings the loop back to its flags even when no traffic arrives.
      if (poll(watched.data(), watched.size(), 50) <= 0) {
        continue;
      }
      if ((watched[0].revents & POLLIN) != 0) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client >= 0 ? Connect() : -1;
        // Both ends are added together or not at all, since a lone client would shift the pairing
        // of every later socket. The new pair goes at the end, so the slots already polled in this
        // round still match.
        if (server >= 0) {
          sockets_.push_back(client);
          sockets_.push_back(server);
        } else if (client >= 0) {
          close(client);
        }
      }
      // The flag is tested again for each socket because the stall may have begun while poll was
      // waiting with the sockets already in its list.
      for (std::size_t i = 1; i < watched.size() && !stalled_; ++i) {
        if ((watched[i].revents & (POLLIN | POLLHUP)) == 0) {
          continue;
        }
        const std::size_t at = i - 1;
        // Even positions are clients and odd ones servers. For slot 4 the position is 3, the
        // server of the second pair, so its peer is the client at position 2.
        const int peer = sockets_[at % 2 == 0 ? at + 1 : at - 1];
        char buffer[65536];
        const ssize_t got = read(watched[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          // A write may take just part of the buffer, so the rest is sent in further rounds; an
          // error drops what is left.
          for (ssize_t sent = 0; sent < got;) {
            const ssize_t wrote = write(peer, buffer + sent, static_cast<std::size_t>(got - sent));
            if (wrote <= 0) {
              break;
            }
            sent += wrote;
          }
        } else {
          // End of input or a read error closes the peer's sending side alone, so data still
          // coming the other way can pass.
          shutdown(peer, SHUT_WR);
        }
      }
    }
  }

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> sockets_;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Stalls the proxy as `step` starts, so that its call waits on a connection that is open.
class StallAt : public check::Progress {
 public:
  StallAt(StallingProxy& proxy, check::Step step) : proxy_(proxy), step_(step) {}
  void StepStarted(check::Step step) override {
    if (step == step_) {
      proxy_.Stall();
    }
  }
  void StepEnded(const check::StepResult&) override {}

 private:
  StallingProxy& proxy_;
  check::Step step_;
};

// The check connects through a fresh proxy for each step, so a connection spoiled by one stall
// cannot affect the next. The server itself keeps running; silence comes from the proxy alone.
TEST_P(Server, ACallCutOffAtTheTimeoutSaysSoAndShowsOnlyTheLibrarysCodes) {
  const std::string database = remote_.substr(remote_.find(':') + 1);
  const std::vector<std::pair<check::Step, const char*>> stalls = {
      {check::Step::Transaction, "isc_start_multiple"},
      {check::Step::Detach, "isc_detach_database"}};
  for (const auto& [step, call] : stalls) {
    const char* name = check::StepName(step);
    StallingProxy proxy(server_->Port());
    check::Options options;
    // The route's name picks the library here, as no command line is involved: "Bridge" loads the
    // gds32.dll beside the checker and any other name loads the client library directly.
    options.Library = std::string(GetParam().name) == "Bridge"
                          ? std::filesystem::path(Checker).parent_path().string() + "/gds32.dll"
                          : "libfbclient.so.2";
    options.User = "SYSDBA";
    options.Database = "127.0.0.1/" + std::to_string(proxy.Port()) + ":" + database;
    options.TimeoutSeconds = 3;
    StallAt progress(proxy, step);
    bool overran = false;
    const auto start = std::chrono::steady_clock::now();
    const check::Report report = check::RunCheck(
        options,
        [] {
          return check::GivenPassword{password_, check::PasswordFrom::Setting};
        },
        progress,
        [&](const check::Report&, check::Step) {
          // Reached when the call outlasts the timeout and its grace period. Cutting the
          // connections lets RunCheck return, so the test can report the failure instead of
          // hanging.
          overran = true;
          proxy.Cut();  // the program would end here; the test frees the call
        });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const check::StepResult& result = report.At(step);
    const std::string text = check::FormatText(report);
    EXPECT_FALSE(overran) << name << ": the abort did not free the call";
    EXPECT_EQ(check::ExitStatus(report), 7) << text;
    EXPECT_EQ(result.Status, check::StepStatus::Timeout) << text;
    EXPECT_LT(seconds, 3 + check::OverrunGraceSeconds + 3) << name;
    const auto said = [&](const std::string& sentence) {
      return std::find(result.Messages.begin(), result.Messages.end(), sentence) !=
             result.Messages.end();
    };
    EXPECT_TRUE(said(std::string("The ") + name + " step ran past the timeout of 3 s.")) << text;
    EXPECT_TRUE(said(std::string("When the time ran out, ") + call +
                     " had not returned, and its attachment's connection was aborted with "
                     "fb_cancel_operation."))
        << text;
    EXPECT_EQ(std::find(result.Codes.begin(), result.Codes.end(), 0), result.Codes.end())
        << name << ": a code 0 is no error\n"
        << text;
    // An absent SQLSTATE also differs from "00000", so this holds for a result without one; the
    // branch below demands that absence when there are no codes.
    EXPECT_NE(result.SqlState, std::optional<std::string>("00000")) << text;
    EXPECT_EQ(text.find("unknown ISC error"), std::string::npos) << text;
    if (result.Codes.empty()) {
      EXPECT_TRUE(said(std::string(call) +
                       " then returned with no error from the library, so there are no codes "
                       "to show."))
          << text;
      EXPECT_FALSE(result.SqlState.has_value()) << text;
    }
  }
}

// The framework expands this when it starts, so it covers the parameterised tests both above and
// below it. The name "Bridge" is compared in the tests that choose a library themselves, so
// renaming it would change what they load.
INSTANTIATE_TEST_SUITE_P(Routes, Server,
                         testing::Values(Route{"Bridge", {}},
                                         Route{"Direct", {"--library", "libfbclient.so.2"}}),
                         RouteName);

// Stops the server as the information step starts, so that its call blocks on an open
// attachment.
class StopAtInfo : public check::Progress {
 public:
  explicit StopAtInfo(pid_t pid) : pid_(pid) {}
  ~StopAtInfo() override { Resume(); }
  void StepStarted(check::Step step) override {
    if (step == check::Step::Info) {
      kill(pid_, SIGSTOP);
      stopped_ = true;
    }
  }
  void StepEnded(const check::StepResult&) override {}
  // The flag makes repeated calls harmless: the overrun callback, the test and the destructor each
  // call this, and one signal is sent for each stop.
  void Resume() {
    if (stopped_) {
      kill(pid_, SIGCONT);
      stopped_ = false;
    }
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// Here the server process itself is frozen once the attachment is open. Which outcome is right
// depends on whether the loaded library offers fb_cancel_operation, so the test reads that from
// the report and then judges.
TEST_P(Server, ABlockedCallOnAnOpenAttachmentIsCancelledOrEndsTheProgram) {
  check::Options options;
  options.Library = std::string(GetParam().name) == "Bridge"
                        ? std::filesystem::path(Checker).parent_path().string() + "/gds32.dll"
                        : "libfbclient.so.2";
  options.User = "SYSDBA";
  options.Database = remote_;
  options.TimeoutSeconds = 2;
  StopAtInfo progress(server_->Pid());
  bool overran = false;
  // Starts as a step other than the expected one, so the later comparison cannot pass unless the
  // callback has set it.
  check::Step overranAt = check::Step::Load;
  const auto start = std::chrono::steady_clock::now();
  const check::Report report = check::RunCheck(
      options,
      [] {
        return check::GivenPassword{password_, check::PasswordFrom::Setting};
      },
      progress,
      [&](const check::Report& partial, check::Step step) {
        overran = true;
        overranAt = step;
        EXPECT_EQ(partial.At(step).Status, check::StepStatus::Timeout);
        EXPECT_EQ(check::ExitStatus(partial), 7);
        progress.Resume();  // the program would end here; the test lets the call return
      });
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  // When the call was cancelled the callback never ran and the server is still stopped, so it is
  // woken here before the results are judged.
  progress.Resume();
  bool cancellable = false;
  for (const auto& [name, present] : report.Library.Optional) {
    cancellable = cancellable || (name == "fb_cancel_operation" && present);
  }
  if (cancellable) {
    // The watchdog aborts the connection: the call returns at the timeout.
    EXPECT_FALSE(overran);
    EXPECT_EQ(report.At(check::Step::Info).Status, check::StepStatus::Timeout);
    EXPECT_EQ(check::ExitStatus(report), 7);
    EXPECT_LE(seconds, 4);
  } else {
    // Nothing can free the call: the program is ended a little after the timeout.
    EXPECT_TRUE(overran);
    EXPECT_EQ(overranAt, check::Step::Info);
    // With a timeout of 2 s the program waits the grace period as well. One second is taken off as
    // slack, because the elapsed time is cut to whole seconds.
    EXPECT_GE(seconds, 2 + check::OverrunGraceSeconds - 1);
  }
}

}  // namespace
