// The built ibapicheck as a Nagios plugin reading `--targets -` from a real pipe whose writer (a
// shell) pauses: the plugin's timeout bounds the wait for the list's next line, the plugin ends
// CRITICAL within it naming the rest of the list, and a writer that does not pause is read whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/check/program/RefusingPort.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;
constexpr int TimeoutSeconds = 2;

struct PluginRun {
  int Status = -1;  // the exit status; -1 when it had to be killed
  std::string Output;
  long long Milliseconds = 0;  // from the plugin's start to its end
};

// Runs `sh -c writer` into a pipe that is the plugin's standard input, and the plugin on it;
// waits at most 30 s for the plugin, then kills the writer.
PluginRun RunOnWriter(const std::string& writer, const std::string& configFolder) {
  std::vector<std::string> texts = {Checker,
                                    "--library",
                                    Client,
                                    "--format",
                                    "nagios",
                                    "--timeout",
                                    std::to_string(TimeoutSeconds),
                                    "--targets",
                                    "-"};
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  PluginRun run;
  int list[2];
  int out[2];
  if (pipe(list) != 0 || pipe(out) != 0) {
    return run;
  }
  const pid_t writing = fork();
  if (writing == 0) {
    dup2(list[1], STDOUT_FILENO);
    close(list[0]);
    close(list[1]);
    close(out[0]);
    close(out[1]);
    execl("/bin/sh", "sh", "-c", writer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto started = Clock::now();
  const pid_t plugin = fork();
  if (plugin == 0) {
    dup2(list[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(list[0]);
    close(list[1]);
    close(out[0]);
    close(out[1]);
    setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(list[0]);
  close(list[1]);
  close(out[1]);
  // The output is read to its end in a thread, so that the plugin never waits on a full pipe.
  std::thread reader([&run, fd = out[0]] {
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
      run.Output.append(buffer, static_cast<std::size_t>(got));
    }
  });
  int status = 0;
  while (waitpid(plugin, &status, WNOHANG) == 0) {
    if (Clock::now() - started > std::chrono::seconds(30)) {
      kill(plugin, SIGKILL);
      waitpid(plugin, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  kill(writing, SIGKILL);
  waitpid(writing, nullptr, 0);
  reader.join();
  close(out[0]);
  if (WIFEXITED(status)) {
    run.Status = WEXITSTATUS(status);
  }
  return run;
}

TEST(PausingList, ThePluginsTimeoutBoundsTheWaitForTheTargetsList) {
  TemporaryFolder folder;
  const RefusingPort refusing;
  const std::string first = refusing.Target("first");
  const std::string second = refusing.Target("second");
  struct Case {
    const char* Name;
    std::string Writer;
    bool Pauses;
    std::vector<std::string> Checked;  // the targets whose lines the output holds
  };
  const std::vector<Case> cases = {
      {"a line, then a pause", "echo '" + first + "'; exec sleep 20", true, {first}},
      {"a pause before any line", "exec sleep 20", true, {}},
      {"no pause", "echo '" + first + "'; echo '" + second + "'", false, {first, second}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.Name);
    const PluginRun run = RunOnWriter(one.Writer, folder.Path() + "/config");
    std::printf("[ MEASURED ] %s: ended after %lld ms with status %d (timeout %d s)\n", one.Name,
                run.Milliseconds, run.Status, TimeoutSeconds);
    ASSERT_NE(run.Status, -1) << "killed after 30 s: the list's writer held the plugin\n"
                              << run.Output;
    // Every target is refused, so CRITICAL; a list cut off is past the timeout, also CRITICAL.
    EXPECT_EQ(run.Status, 2) << run.Output;
    EXPECT_LE(run.Milliseconds, (TimeoutSeconds + 1) * 1000)
        << "the plugin outlasted its timeout of " << TimeoutSeconds << " s by over 1 s\n"
        << run.Output;
    const bool cutOff = run.Output.find(
                            "the rest of the targets list: the reading step ran past "
                            "the timeout") != std::string::npos;
    EXPECT_EQ(cutOff, one.Pauses) << run.Output;
    if (one.Pauses) {
      EXPECT_NE(run.Output.find("timeout of " + std::to_string(TimeoutSeconds) + " s ran out"),
                std::string::npos)
          << run.Output;
    } else {
      EXPECT_LT(run.Milliseconds, TimeoutSeconds * 1000)
          << "a list whose writer does not pause waited for the timeout\n"
          << run.Output;
    }
    for (const std::string& target : one.Checked) {
      EXPECT_NE(run.Output.find("CRITICAL - " + target + ": the attach step failed"),
                std::string::npos)
          << target << " was not checked\n"
          << run.Output;
    }
  }
}

}  // namespace
