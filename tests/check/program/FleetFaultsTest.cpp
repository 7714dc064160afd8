// The built ibapicheck's runs for many targets against what once misled it: an --output path
// that is no regular file, timed-out attaches side by side with each other and with healthy
// ones, at real servers (a SIGSTOPped one) and listeners that never answer; --alive at a web
// server, a port that closes at once and a real server; a passwords line for SYSDBA.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "check/run/ExitStatus.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/Listeners.h"

namespace {

using namespace enginetest;
using nlohmann::json;

// Uses lstat, not stat, so a link reports S_IFLNK itself and not the kind of its target. A path
// that cannot be read gives 0, which matches neither kind the test expects, so a removed pipe or
// link fails the comparison too.
mode_t KindAt(const std::string& path) {
  struct stat state {};
  return lstat(path.c_str(), &state) == 0 ? (state.st_mode & S_IFMT) : 0;
}

// Each of the two paths is tried in three formats. The pipe has no reader, so a plain blocking
// open for writing would hang; the TimedOut check tells that case from a wrong status.
TEST(OutputPaths, APipeOrALinkNamedByOutputIsRefusedWithStatusEightAndLeftAsItWas) {
  TemporaryFolder folder;
  const std::string pipe = folder.Path() + "/pipe.prom";
  const std::string link = folder.Path() + "/link.prom";
  const std::string target = folder.Path() + "/target.prom";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  WriteFile(target, "old\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const auto& [path, kind, said] :
       {std::tuple<std::string, mode_t, std::string>{pipe, S_IFIFO, "a named pipe (FIFO)"},
        {link, S_IFLNK, "a symbolic link"}}) {
    SCOPED_TRACE(path);
    for (const char* format : {"prometheus", "nagios", "json"}) {
      // The database does not exist, so the status checked is that of the unwritten report and not
      // that of a failed attach.
      const ProgramRun run = CheckOnFirebirdsLibrary(
          {"--format", format, "--output", path, folder.Path() + "/missing.fdb"}, folder.Path());
      ASSERT_FALSE(run.TimedOut) << run.Output;
      EXPECT_EQ(run.ExitCode, check::UnwrittenReportStatus) << format << ":\n" << run.Output;
      EXPECT_NE(run.Output.find("\"" + path + "\": it is " + said + ", not a regular file"),
                std::string::npos)
          << format << ":\n"
          << run.Output;
      // Checked after every run and not once at the end, so that a failure names the format that
      // replaced the path.
      EXPECT_EQ(KindAt(path), kind) << "replaced by the " << format << " run";
    }
  }
  // Writing through the link would leave the link in place and change only this file, which KindAt
  // cannot notice.
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives its entries in no set order, so they are sorted before the comparison
  // with the exact list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.prom", "pipe.prom", "target.prom"}))
      << "a temporary file was left behind";
}

// Two real servers shared by the suite: one stays healthy while the test pauses the other. The
// passwords file has a line for each of them and none for the silent listeners.
class TimedOutSentences : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    healthy_ = std::make_unique<SuiteServer>("/data/healthy.fdb");
    stopped_ = std::make_unique<SuiteServer>("/data/stopped.fdb");
    folder_ = std::make_unique<TemporaryFolder>();
    passwords_ = folder_->Path() + "/passwords";
    // A bare colon separates the fields, so the one after the address is escaped to stay in the
    // first field: address, colon and any database, then any user, then the password.
    WriteFile(passwords_, healthy_->Address() + "\\:*:*:" + healthy_->Password() + "\n" +
                              stopped_->Address() + "\\:*:*:" + stopped_->Password() + "\n");
    chmod(passwords_.c_str(), 0600);
  }
  static void TearDownTestSuite() {
    healthy_.reset();
    stopped_.reset();
    folder_.reset();
  }
  // A fatal failure here keeps the test body from running, so no test works against a server that
  // never started.
  void SetUp() override {
    ASSERT_TRUE(healthy_->Started() && stopped_->Started()) << "a server did not start";
  }

  static inline std::unique_ptr<SuiteServer> healthy_;
  static inline std::unique_ptr<SuiteServer> stopped_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string passwords_;
};

// The port of the name "127.0.0.1/<port>:<path>".
int PortOfName(const std::string& name) {
  return std::stoi(name.substr(name.find('/') + 1, name.find(':') - name.find('/') - 1));
}

// Eight targets with eight jobs let the attaches wait side by side, where one target's sentence
// could pick up another's connection. The port tells them apart, since every target here has its
// own.
TEST_F(TimedOutSentences, EachTimedOutAttachNamesItsOwnServerOrSaysItCannotTell) {
  // Holds the listeners until the test ends, so their ports stay open for the whole run.
  std::vector<std::unique_ptr<SilentListener>> silent;
  std::vector<std::string> arguments = {"--json", "--jobs",      "8",       "--timeout",
                                        "2",      "--passwords", passwords_};
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<SilentListener>());
    ASSERT_GT(silent.back()->Port(), 0);
    arguments.push_back("127.0.0.1/" + std::to_string(silent.back()->Port()) + ":/data/x.fdb");
    if (i == 2) {
      // A healthy target among them, connected while the others wait, and a real server
      // stopped by SIGSTOP.
      arguments.push_back(healthy_->Address() + ":" + healthy_->Database());
      arguments.push_back(stopped_->Address() + ":" + stopped_->Database());
    }
  }
  stopped_->Pause();
  const ProgramRun run = CheckOnFirebirdsLibrary(arguments, folder_->Path());
  // Resumed before the first assertion on the run, because a failed ASSERT returns at once and
  // would leave the server stopped for the teardown.
  stopped_->Resume();
  ASSERT_FALSE(run.TimedOut) << run.Output;
  EXPECT_EQ(run.ExitCode, check::TimeoutStatus) << run.Output;

  // "connected to 127.0.0.1:<port>" or "still connecting to 127.0.0.1:<port>".
  const std::regex named("(?:connected|connecting) to 127\\.0\\.0\\.1:([0-9]+)");
  int timedOut = 0;
  int ownNamed = 0;
  int healthy = 0;
  std::istringstream lines(run.Output);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON comes back as discarded, and the check below
    // can show it.
    const json object = json::parse(line, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << line;
    const std::string target = object["target"];
    // The attach is the third step, hence index 2.
    const json& attach = object["steps"][2];
    if (attach["status"] == "ok") {
      ++healthy;
      continue;
    }
    EXPECT_EQ(attach["status"], "timeout") << line;
    ++timedOut;
    // Drops a user before an "@". Without one, find gives npos, and npos + 1 wraps to 0, so the
    // whole name is kept.
    const std::string name = target.substr(target.find('@') + 1);
    for (const json& message : attach["messages"]) {
      const std::string text = message;
      std::smatch match;
      if (std::regex_search(text, match, named)) {
        EXPECT_EQ(std::stoi(match[1].str()), PortOfName(name))
            << target << " is named by another target's server: " << text;
        // Counts only matching ports; the check on ownNamed after the loop needs at least one.
        ownNamed += std::stoi(match[1].str()) == PortOfName(name) ? 1 : 0;
      } else if (text.rfind("When the time ran out", 0) == 0) {
        // The call's own socket was gone (the library's connect timeout is the same): it says
        // that it cannot tell, never another target's server.
        EXPECT_NE(text.find("cannot be told"), std::string::npos) << target << ": " << text;
      }
    }
  }
  EXPECT_EQ(healthy, 1) << run.Output;
  // The six silent listeners and the paused server.
  EXPECT_EQ(timedOut, 7) << run.Output;
  // Sentences that cannot tell are accepted above, so without this bound the test could pass with
  // no port ever compared.
  EXPECT_GE(ownNamed, 1) << "no timed-out sentence named its own server:\n" << run.Output;
  std::printf("measured: %d of %d timed-out attaches named their own server, none another's\n",
              ownNamed, timedOut);
}

// Serves every connection on 127.0.0.1 as `answer` says, on a thread of its own, until it goes:
// a web server's reply to a request it cannot read, or a close at once (a proxy whose backend
// is down).
class FakeListener {
 public:
  enum class Answer { Http, CloseAtOnce };
  explicit FakeListener(Answer answer) : answer_(answer) {
    // Started in the body, when every member is already initialised, since Serve reads them at
    // once.
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread must be joined before the members go, as it uses the listener. An idle Serve sees
  // the flag within about 50 ms; one waiting for a client's request may take up to 2 s.
  ~FakeListener() {
    stop_ = true;
    thread_.join();
  }
  FakeListener(const FakeListener&) = delete;
  FakeListener& operator=(const FakeListener&) = delete;
  int Port() const { return listener_.Port(); }

 private:
  void Serve() {
    while (!stop_) {
      // The short poll keeps accept from blocking for good, so the loop comes back to look at
      // stop_.
      pollfd waiting{listener_.Fd(), POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) {
        continue;
      }
      // The test starts other programs while this thread accepts. Without SOCK_CLOEXEC one of them
      // could inherit the connection and hold it open after the close below.
      const int client = accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      if (answer_ == Answer::Http) {
        pollfd request{client, POLLIN, 0};
        char bytes[1024];
        // The request is read first because closing a socket with unread data can reset the
        // connection and lose the reply. A client that sends nothing is answered after 2 s.
        if (poll(&request, 1, 2000) > 0) {
          [[maybe_unused]] const auto got = recv(client, bytes, sizeof bytes, 0);
        }
        const std::string reply =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a client that has already gone into a failed send; a SIGPIPE would
        // end the whole test program.
        [[maybe_unused]] const auto sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(client);
    }
  }

  SilentListener listener_;
  Answer answer_;
  // Atomic because the destructor sets it on one thread while Serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AliveAnswers : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/alive.fdb");
    folder_ = std::make_unique<TemporaryFolder>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  // The path is only there to complete the name, as no database stands behind these ports.
  static std::string Name(int port) { return "127.0.0.1/" + std::to_string(port) + ":/data/x.fdb"; }

  static inline std::unique_ptr<SuiteServer> server_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
};

TEST_F(AliveAnswers, OnlyFirebirdsOwnAnswerCountsAsAlive) {
  const FakeListener web(FakeListener::Answer::Http);
  const FakeListener closing(FakeListener::Answer::CloseAtOnce);
  const std::string firebird = server_->Address() + ":" + server_->Database();
  const std::string notFirebird = "Something answers on the port, but not as a Firebird server.";
  struct AliveCase {
    const char* What;
    std::string Target;
    int Status;            // the plugin's
    std::string Expected;  // in its line
  };
  const AliveCase cases[] = {
      {"a real server, which refuses the login of no password", firebird, 0,
       "OK - " + firebird + ": the server answers as Firebird"},
      {"a web server", Name(web.Port()), 2,
       "CRITICAL - " + Name(web.Port()) + ": the attach step failed: " + notFirebird},
      {"a port that closes at once", Name(closing.Port()), 2,
       "CRITICAL - " + Name(closing.Port()) + ": the attach step failed: " + notFirebird},
  };
  for (const AliveCase& c : cases) {
    SCOPED_TRACE(c.What);
    const ProgramRun run = CheckOnFirebirdsLibrary(
        {"--alive", "--format", "nagios", "--timeout", "5", c.Target}, folder_->Path());
    ASSERT_FALSE(run.TimedOut) << run.Output;
    EXPECT_EQ(run.ExitCode, c.Status) << run.Output;
    // Searches within the output, so the plugin's line may carry more text after the expected
    // part.
    EXPECT_NE(run.Output.find(c.Expected), std::string::npos) << run.Output;
  }
  // All three in one run: the worst first, each with its own line.
  const ProgramRun all = CheckOnFirebirdsLibrary({"--alive", "--format", "nagios", "--timeout", "5",
                                                  firebird, Name(web.Port()), Name(closing.Port())},
                                                 folder_->Path());
  // The run takes the status of its worst target: two are critical and one is OK, so it ends with
  // 2. The rfind from position 0 asks that the output begin with the summary.
  EXPECT_EQ(all.ExitCode, 2) << all.Output;
  EXPECT_EQ(
      all.Output.rfind("FIREBIRD CRITICAL - 3 targets: 2 CRITICAL, 0 WARNING, 0 UNKNOWN, 1 OK", 0),
      0u)
      << all.Output;
}

// No user is given on the command line, so the report shows the default "sysdba" while the file's
// line says "SYSDBA"; a comparison by case would miss the line.
TEST_F(AliveAnswers, APasswordsLineForSysdbaServesTheDefaultUser) {
  // Firebird takes "sysdba" and "SYSDBA" as one user: the default user finds the line.
  const std::string passwords = folder_->Path() + "/passwords";
  // The first field is "*", so the line fits whatever target is named and the user alone decides
  // the match.
  WriteFile(passwords, "*:SYSDBA:" + server_->Password() + "\n");
  chmod(passwords.c_str(), 0600);
  const std::string firebird = server_->Address() + ":" + server_->Database();
  const ProgramRun run =
      CheckOnFirebirdsLibrary({"--json", "--passwords", passwords, firebird}, folder_->Path());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const json object = json::parse(run.Output, nullptr, false);
  ASSERT_FALSE(object.is_discarded()) << run.Output;
  EXPECT_EQ(object["database"]["user"], "sysdba");
  // Shows where the password came from, so a login that succeeded by some other source would not
  // pass.
  EXPECT_EQ(object["database"]["credentials"]["password"], "passwords file") << run.Output;
  EXPECT_EQ(object["ok"], true) << run.Output;
  EXPECT_EQ(run.Output.find(server_->Password()), std::string::npos) << "a password was shown";
}

}  // namespace
