// The built ibapicheck on many targets writing to a real pipe whose reader leaves after the
// first line (as `| head -1` does): it starts no further target, ends the running ones and
// exits with status 8, instead of checking every target to the end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EngineSupport.h"
#include "tests/support/Listeners.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;
constexpr int Targets = 200;
constexpr int Jobs = 8;

TEST(ReaderGone, ARunOfManyTargetsStopsAtTheFirstWriteThatFailsWithStatusEight) {
  for (const char* format : {"json", "text"}) {
    SCOPED_TRACE(format);
    TemporaryFolder folder;
    const CountingListener listener;
    std::string list;
    for (int i = 0; i < Targets; ++i) {
      list += listener.Target("t" + std::to_string(i)) + "\n";
    }
    const std::string targets = folder.Path() + "/targets";
    WriteFile(targets, list);
    std::vector<std::string> texts = {Checker, "--library", Client, "--format",  format, "--jobs",
                                      "8",     "--timeout", "1",    "--targets", targets};
    std::vector<char*> argv;
    for (std::string& text : texts) {
      argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The reader takes the first line and leaves, as `head -1` does.
    std::string first;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
      first += c;
    }
    close(out[0]);
    const auto left = Clock::now();
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (Clock::now() - left > std::chrono::seconds(60)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left).count();
    std::printf(
        "[ MEASURED ] %s: %d connections for %d targets, ended %lld ms after the reader left\n",
        format, listener.Accepted(), Targets, static_cast<long long>(took));
    EXPECT_FALSE(first.empty()) << "nothing was written before the reader left";
    ASSERT_TRUE(WIFEXITED(status)) << "killed: it was still checking";
    EXPECT_EQ(WEXITSTATUS(status), 8);
    // Each target started connects twice (its attach, then the diagnosis's own probe). The
    // first line comes after the first round of jobs; the run may start a round or two more
    // before a write meets the gone reader, never the whole list (400 connections).
    EXPECT_LE(listener.Accepted(), 2 * 3 * Jobs) << "targets went on being started";
  }
}

}  // namespace
