// ibapicheck's own process under faults: SIGINT and SIGTERM at the password prompt on a real
// pseudo-terminal, during an attach to a real server that was stopped, and during a call on
// the real embedded engine; a standard output that is closed, full or a pipe with no reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

const std::string Checker = IBAPICHECK_PATH;

// A signal must end the run within a second; asserted with room for a loaded machine.
constexpr Milliseconds SignalBound{3000};

// Where a child's standard output goes.
enum class Output { Pipe, Closed, Full, PipeWithNoReader };

struct Launch {
  std::vector<std::string> arguments;  // after the checker's path
  std::map<std::string, std::string> environment;
  Output output = Output::Pipe;
  bool errorClosed = false;
  int terminal = -1;      // a pseudo-terminal's follower side: input, error, controlling terminal
  int closeInChild = -1;  // the pseudo-terminal's other side
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The checker as a child process, started as `Launch` says with every signal at its default
// and unblocked (as a shell starts it), and killed and waited for when the object goes.
class Child {
 public:
  explicit Child(const Launch& launch) {
    std::vector<std::string> argumentTexts = {Checker};
    argumentTexts.insert(argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environmentTexts = ChangedEnvironment(launch.environment);
    std::vector<char*> argv = Pointers(argumentTexts);
    std::vector<char*> envp = Pointers(environmentTexts);
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    if (launch.output == Output::Pipe || launch.output == Output::PipeWithNoReader) {
      EXPECT_EQ(pipe2(output, O_CLOEXEC), 0) << std::strerror(errno);
      if (launch.output == Output::PipeWithNoReader) {
        close(output[0]);  // before the child exists: no process can ever read this pipe
        output[0] = -1;
      }
    }
    if (!launch.errorClosed && launch.terminal < 0) {
      EXPECT_EQ(pipe2(error, O_CLOEXEC), 0) << std::strerror(errno);
    }
    const int full = launch.output == Output::Full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int number : {SIGPIPE, SIGINT, SIGTERM}) {
        signal(number, SIG_DFL);
      }
      if (launch.terminal >= 0) {
        setsid();
        ioctl(launch.terminal, TIOCSCTTY, 0);
        dup2(launch.terminal, STDIN_FILENO);
        dup2(launch.terminal, STDERR_FILENO);
        close(launch.terminal);
        close(launch.closeInChild);
      } else {
        dup2(null, STDIN_FILENO);
      }
      switch (launch.output) {
        case Output::Pipe:
        case Output::PipeWithNoReader:
          dup2(output[1], STDOUT_FILENO);
          break;
        case Output::Full:
          dup2(full, STDOUT_FILENO);
          break;
        case Output::Closed:
          close(STDOUT_FILENO);
          break;
      }
      if (launch.errorClosed) {
        close(STDERR_FILENO);
      } else if (launch.terminal < 0) {
        dup2(error[1], STDERR_FILENO);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    for (const int descriptor : {output[1], error[1], full, null}) {
      if (descriptor >= 0) {
        close(descriptor);
      }
    }
    output_ = output[0];
    error_ = error[0];
  }

  ~Child() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int descriptor : {output_, error_}) {
      if (descriptor >= 0) {
        close(descriptor);
      }
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }

  // Waits at most `limit` for the child to end, gathering its output and error. True when it
  // ended; ExitCode is then its status (-1 when a signal killed it) and EndedAt the moment.
  bool Wait(Milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!ended_ && Clock::now() < deadline) {
      Read(10);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        EndedAt = Clock::now();
        ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        KilledBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
    }
    if (ended_) {
      Read(100);  // what is still in the pipes
    }
    return ended_;
  }

  int ExitCode = -1;
  int KilledBy = 0;
  Clock::time_point EndedAt{};
  std::string Output;
  std::string Error;

 private:
  void Read(int timeoutMs) {
    for (;;) {
      pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
      if (poll(fds, 2, timeoutMs) <= 0) {
        return;
      }
      bool any = false;
      std::string* into[2] = {&Output, &Error};
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) != 0) {
          char chunk[4096];
          const ssize_t count = read(fds[i].fd, chunk, sizeof chunk);
          if (count > 0) {
            into[i]->append(chunk, static_cast<std::size_t>(count));
            any = true;
          } else {
            close(fds[i].fd);
            (i == 0 ? output_ : error_) = -1;
          }
        }
      }
      if (!any) {
        return;
      }
      timeoutMs = 0;
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int error_ = -1;
  bool ended_ = false;
};

long long MillisecondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration_cast<Milliseconds>(end - start).count();
}

// Shown in the test's output, so that a run records the real times beside the bounds.
void Measured(const std::string& what, long long milliseconds) {
  std::printf("[ measured ] %s: %lld ms\n", what.c_str(), milliseconds);
  testing::Test::RecordProperty(what, std::to_string(milliseconds));
}

json ParsedJson(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception& error) {
    ADD_FAILURE() << "not one JSON object (" << error.what() << "):\n" << text;
    return json::object();
  }
}

// Fails, naming the step, unless the steps of `report` have `statuses`, in order.
void ExpectStatuses(const json& report, const std::vector<std::string>& statuses) {
  ASSERT_TRUE(report.contains("steps")) << report.dump(2);
  ASSERT_EQ(report["steps"].size(), statuses.size()) << report.dump(2);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(report["steps"][i]["status"], statuses[i])
        << report["steps"][i]["name"] << " in " << report["steps"].dump(2);
  }
}

bool WaitUntil(const std::function<bool()>& done, Milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(Milliseconds(10));
  }
  return true;
}

std::string CreateDatabase(const std::string& path) {
  const ProgramRun made =
      RunProgram({ISQL_PROGRAM, "-q"}, {}, "CREATE DATABASE '" + path + "' USER 'SYSDBA';\n",
                 std::chrono::seconds(60));
  EXPECT_EQ(made.ExitCode, 0) << made.Output;
  return path;
}

// ---- At the password prompt, on a pseudo-terminal --------------------------------------------

// A pseudo-terminal: the child's side becomes its terminal, this side types and reads.
class Terminal {
 public:
  Terminal() { EXPECT_EQ(openpty(&ours_, &theirs_, nullptr, nullptr, nullptr), 0); }
  ~Terminal() {
    close(ours_);
    close(theirs_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int Theirs() const { return theirs_; }
  int Ours() const { return ours_; }

  void Type(const std::string& keys) {
    EXPECT_EQ(write(ours_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads what the child shows until `text` is among it, at most `limit`.
  bool WaitFor(const std::string& text, Milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Shown.find(text) == std::string::npos && Clock::now() < deadline) {
      ReadFor(10);
    }
    return Shown.find(text) != std::string::npos;
  }

  void ReadFor(int timeoutMs) {
    pollfd fd = {ours_, POLLIN, 0};
    while (poll(&fd, 1, timeoutMs) > 0 && (fd.revents & POLLIN) != 0) {
      char chunk[1024];
      const ssize_t count = read(ours_, chunk, sizeof chunk);
      if (count <= 0) {
        return;
      }
      Shown.append(chunk, static_cast<std::size_t>(count));
      timeoutMs = 0;
    }
  }

  bool Echoes() const {
    termios state{};
    EXPECT_EQ(tcgetattr(theirs_, &state), 0);
    return (state.c_lflag & ECHO) != 0;
  }

  std::string Shown;

 private:
  int ours_ = -1;
  int theirs_ = -1;
};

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

// ---- During a call on the embedded engine ---------------------------------------------------

TEST(EmbeddedInterrupt, TheRunDetachesSoTheNextRunOpensTheDatabaseAtOnce) {
  TemporaryFolder folder;
  const std::string database = CreateDatabase(folder.Path() + "/check.fdb");
  const std::string mark = folder.Path() + "/info-waits";
  Launch launch;
  launch.arguments = {"--json", "--library", SLOW_INFO_LIBRARY, "--user", "SYSDBA", database};
  launch.environment = {{"CHECK_SLOW_INFO_MARK", mark}};
  Child child(launch);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(mark); }, Milliseconds(30000)))
      << "the information call never started";
  const auto sent = Clock::now();
  kill(child.Pid(), SIGINT);
  ASSERT_TRUE(child.Wait(Milliseconds(20000))) << "still running 20 s after SIGINT";
  const long long took = MillisecondsSince(sent, child.EndedAt);
  Measured("embedded, SIGINT during the info call to the end", took);
  EXPECT_LE(took, SignalBound.count());
  EXPECT_EQ(child.ExitCode, 130) << child.Error;
  const json report = ParsedJson(child.Output);
  ExpectStatuses(report, {"ok", "ok", "ok", "interrupted", "interrupted", "interrupted"});
  EXPECT_EQ(report["steps"][3]["messages"],
            json::array({"Interrupted by SIGINT while this step ran."}))
      << "the aborted call's own messages are not shown";
  EXPECT_EQ(child.Error, "ibapicheck: interrupted by SIGINT during the info step; ending.\n");
  EXPECT_TRUE(std::filesystem::exists(mark + ".detached"))
      << "the attachment was not detached before the program ended";

  const auto again = Clock::now();
  const ProgramRun next =
      RunProgram({Checker, "--json", "--library", "libfbclient.so.2", "--user", "SYSDBA", database},
                 {}, "", std::chrono::seconds(60));
  const long long nextTook = MillisecondsSince(again, Clock::now());
  Measured("embedded, the next run on the same database", nextTook);
  EXPECT_EQ(next.ExitCode, 0) << next.Output;
  EXPECT_LE(nextTook, 5000) << "the next run waited for the engine";
}

// ---- A standard output that takes nothing ---------------------------------------------------

struct OutputCase {
  const char* what;
  Output output;
  bool errorClosed;
  std::vector<std::string> arguments;  // empty: a whole run on the embedded database
};

class OutputFault : public testing::Test {
 protected:
  TemporaryFolder folder_;
};

// The files of `folder` and their contents.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files[entry.path().filename().string()] = text.str();
  }
  return files;
}

TEST_F(OutputFault, EndsWithStatusEightAndALineAndNoLibraryFileGetsTheReport) {
  const std::string database = CreateDatabase(folder_.Path() + "/check.fdb");
  const std::vector<std::string> run = {"--library", "libfbclient.so.2", "--user", "SYSDBA",
                                        database};
  std::vector<std::string> jsonRun = run;
  jsonRun.insert(jsonRun.begin(), "--json");

  // The lock folder as a run that can write its report leaves it.
  const std::string referenceLocks = folder_.Path() + "/locks-reference";
  Launch reference;
  reference.arguments = run;
  reference.environment = {{"FIREBIRD_LOCK", referenceLocks}};
  Child referenceRun(reference);
  ASSERT_TRUE(referenceRun.Wait(Milliseconds(60000)));
  ASSERT_EQ(referenceRun.ExitCode, 0) << referenceRun.Output << referenceRun.Error;
  const std::map<std::string, std::string> expectedLocks = FilesIn(referenceLocks);
  ASSERT_TRUE(expectedLocks.count("fb_init") == 1) << "the engine made no lock file";

  const std::vector<OutputCase> cases = {
      {"closed output", Output::Closed, false, run},
      {"closed output, --json", Output::Closed, false, jsonRun},
      {"closed output and error", Output::Closed, true, run},
      {"closed output, --help", Output::Closed, false, {"--help"}},
      {"/dev/full", Output::Full, false, run},
      {"/dev/full, --json", Output::Full, false, jsonRun},
      {"/dev/full, --help", Output::Full, false, {"--help"}},
      {"/dev/full, --version", Output::Full, false, {"--version"}},
      {"a pipe with no reader", Output::PipeWithNoReader, false, run},
      {"a pipe with no reader, --json", Output::PipeWithNoReader, false, jsonRun},
      {"a pipe with no reader, --help", Output::PipeWithNoReader, false, {"--help"}},
  };
  int number = 0;
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string locks = folder_.Path() + "/locks-" + std::to_string(++number);
    Launch launch;
    launch.arguments = c.arguments;
    launch.output = c.output;
    launch.errorClosed = c.errorClosed;
    launch.environment = {{"FIREBIRD_LOCK", locks}};
    Child child(launch);
    ASSERT_TRUE(child.Wait(Milliseconds(60000))) << "still running after 60 s";
    EXPECT_EQ(child.KilledBy, 0) << "ended by signal " << child.KilledBy;
    EXPECT_EQ(child.ExitCode, 8) << child.Error;
    if (!c.errorClosed) {
      const std::string expected =
          c.output == Output::Closed
              ? "ibapicheck: could not write in full to the standard output: it was closed "
                "when ibapicheck started.\n"
          : c.output == Output::Full
              ? "ibapicheck: could not write in full to the standard output: No space left on "
                "device.\n"
              : "ibapicheck: could not write in full to the standard output: Broken pipe.\n";
      EXPECT_EQ(child.Error, expected);
    }
    if (c.arguments.front() != "--help" && c.arguments.front() != "--version") {
      const std::map<std::string, std::string> leftLocks = FilesIn(locks);
      EXPECT_EQ(leftLocks, expectedLocks) << "the lock folder differs from a normal run's";
      for (const auto& [name, content] : leftLocks) {
        EXPECT_EQ(content.find("steps"), std::string::npos) << "the report went into " << name;
        EXPECT_EQ(content.find("Library"), std::string::npos) << "the report went into " << name;
      }
    }
  }
}

}  // namespace
