// The checker as a child process for the tests of its faults: how it is started (pipes, a closed,
// full or unread standard output, a pseudo-terminal), and the helpers that read what it did.
#pragma once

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

#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace faulttest {

using namespace enginetest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

inline const std::string Checker = CheckerProgram();

// A signal must end the run within a second; asserted with room for a loaded machine.
inline constexpr Milliseconds SignalBound{3000};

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

inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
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

inline long long MillisecondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration_cast<Milliseconds>(end - start).count();
}

// Shown in the test's output, so that a run records the real times beside the bounds.
inline void Measured(const std::string& what, long long milliseconds) {
  std::printf("[ measured ] %s: %lld ms\n", what.c_str(), milliseconds);
  testing::Test::RecordProperty(what, std::to_string(milliseconds));
}

inline json ParsedJson(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception& error) {
    ADD_FAILURE() << "not one JSON object (" << error.what() << "):\n" << text;
    return json::object();
  }
}

// Fails, naming the step, unless the steps of `report` have `statuses`, in order.
inline void ExpectStatuses(const json& report, const std::vector<std::string>& statuses) {
  ASSERT_TRUE(report.contains("steps")) << report.dump(2);
  ASSERT_EQ(report["steps"].size(), statuses.size()) << report.dump(2);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(report["steps"][i]["status"], statuses[i])
        << report["steps"][i]["name"] << " in " << report["steps"].dump(2);
  }
}

inline bool WaitUntil(const std::function<bool()>& done, Milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(Milliseconds(10));
  }
  return true;
}

// A new embedded database at `path`, made by isql-fb; fails the test when it cannot.
inline std::string CreatedDatabase(const std::string& path) {
  EXPECT_TRUE(enginetest::CreateDatabase(path));
  return path;
}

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

}  // namespace faulttest
