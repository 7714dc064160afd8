// The built ibapicheck on many targets under a real SIGTERM while some are stuck in an attach
// to a listener that takes the connection and never answers: every running target is written
// as interrupted and each form's closing output is written, within the second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;
constexpr std::size_t Targets = 60;
constexpr std::chrono::milliseconds SignalBound{1000};  // README: "within a second"

// A socket on 127.0.0.1 that listens (when `listening`) and never accepts: the kernel takes
// each connection and nothing answers. Not listening, its port refuses at once.
class Port {
 public:
  explicit Port(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (!listening || listen(fd_, 64) == 0) &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Port() { close(fd_); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  std::string Target(const std::string& name) const {
    return "127.0.0.1/" + std::to_string(port_) + ":/" + name + ".fdb";
  }

 private:
  int fd_;
  int port_ = 0;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ended {
  int Status = -1;
  long long Milliseconds = -1;  // from the signal to the end
  std::string Output;
  std::string Error;
};

// Runs the checker with `arguments`, its output and error to files, sends SIGTERM after
// `after`, and waits (at most 20 s) for it to end.
Ended RunAndTerminate(const std::vector<std::string>& arguments, const std::string& folder,
                      std::chrono::milliseconds after) {
  std::vector<std::string> texts = {Checker, "--library", Client};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment =
      ChangedEnvironment({{"XDG_CONFIG_HOME", folder + "/config"}});
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : environment) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  const std::string output = folder + "/stdout";
  const std::string error = folder + "/stderr";
  const pid_t child = fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Ended ended;
  std::this_thread::sleep_for(after);
  const auto sent = Clock::now();
  kill(child, SIGTERM);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() - sent > std::chrono::seconds(20)) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ended.Milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  ended.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ended.Output = ReadWhole(output);
  ended.Error = ReadWhole(error);
  return ended;
}

TEST(InterruptMany, SigtermWritesEveryRunningTargetAsInterruptedAndTheClosingOutput) {
  TemporaryFolder folder;
  const Port silent(true);
  const Port refusing(false);
  // Every tenth target waits on the silent listener; the others are refused at once, so that
  // after two seconds the stuck ones hold every slot of the eight.
  std::string list;
  for (std::size_t i = 0; i < Targets; ++i) {
    const bool silentOne = i % 10 == 0 || i >= 50;
    list += (silentOne ? silent : refusing).Target("t" + std::to_string(i)) + "\n";
  }
  const std::string targets = folder.Path() + "/targets";
  WriteFile(targets, list);
  const std::string silentPrefix = silent.Target("t");
  const std::string stuckTarget = silentPrefix.substr(0, silentPrefix.find(':'));

  for (const char* format : {"prometheus", "nagios", "json", "text"}) {
    SCOPED_TRACE(format);
    const Ended ended = RunAndTerminate(
        {"--format", format, "--jobs", "8", "--timeout", "30", "--targets", targets}, folder.Path(),
        std::chrono::milliseconds(2000));
    std::printf("[ MEASURED ] %s: SIGTERM to the end %lld ms, %zu bytes of output\n", format,
                ended.Milliseconds, ended.Output.size());
    EXPECT_EQ(ended.Status, 143) << ended.Error;
    EXPECT_LE(ended.Milliseconds, SignalBound.count());
    // Every target at the silent listener that was written (each started one: none can end
    // by itself within 30 s) is written as interrupted, and at least one was started. How many
    // had started by the signal depends on how fast the refused ones went: at most eight, and
    // for the text, which starts at most 32 targets past the first not written, four.
    std::size_t silentWritten = 0;
    std::size_t interrupted = 0;
    const std::string f = format;
    const std::regex pluginLine("^[A-Z]+ - " +
                                std::regex_replace(stuckTarget, std::regex(R"([.])"), R"(\.)"));
    const std::vector<std::string> lines = SplitLines(ended.Output);
    for (const std::string& line : lines) {
      if (line.find(stuckTarget) == std::string::npos) {
        continue;
      }
      if (f == "prometheus" && line.rfind("firebird_check_status{", 0) == 0) {
        ++silentWritten;
        interrupted += line.size() > 4 && line.compare(line.size() - 4, 4, " 143") == 0;
      } else if (f == "nagios" && std::regex_search(line, pluginLine)) {
        ++silentWritten;
        interrupted += line.rfind("UNKNOWN - " + stuckTarget, 0) == 0;
      } else if (f == "json") {
        ++silentWritten;
        const nlohmann::json object = nlohmann::json::parse(line);
        interrupted += object["steps"][2]["status"] == "interrupted" &&
                       object["steps"][2]["messages"] ==
                           nlohmann::json::array({"Interrupted by SIGTERM while this step ran."});
      } else if (f == "text" && line.rfind(stuckTarget, 0) == 0) {
        ++silentWritten;
        interrupted += line.find("  interrupted  ") != std::string::npos;
      }
    }
    EXPECT_GE(interrupted, 1u) << ended.Output;
    EXPECT_LE(interrupted, f == "text" ? 4u : 8u) << ended.Output;
    EXPECT_EQ(interrupted, silentWritten) << "a stuck target not written as interrupted:\n"
                                          << ended.Output;
    // The closing output of each form.
    if (f == "prometheus") {
      EXPECT_NE(ended.Output.find("# TYPE firebird_check_status gauge"), std::string::npos);
    } else if (f == "nagios") {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind("FIREBIRD ", 0), 0u) << ended.Output;
    } else if (f == "text") {
      EXPECT_NE(ended.Output.find("\nSummary\n"), std::string::npos) << ended.Output;
    }
  }
}

}  // namespace
