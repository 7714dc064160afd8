// Starting a compared program with posix_spawn, through peak_run, and taking its time from the
// clock, its CPU time from wait4 and its peak memory from what peak_run wrote.
#include "bench/Processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bench/Comparison.h"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `extra` in place of the variables of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& change : extra) {
      replaced = replaced || change.rfind(name, 0) == 0;
    }
    if (!replaced) {
      variables.push_back(text);
    }
  }
  variables.insert(variables.end(), extra.begin(), extra.end());
  return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<ProcessRun> RunProcess(const std::vector<std::string>& arguments,
                                     const std::string& input, std::string& error,
                                     const std::vector<std::string>& extra, int expected) {
  // Through peak_run, which writes the program's own peak (see PeakRun.cpp) to `peaks`.
  static const std::string peaks = ProgramDirectory() + "bench-process-peak.txt";
  std::vector<std::string> argumentTexts = {PEAK_RUN_PATH, peaks};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentTexts = Environment(extra);
  std::vector<char*> argv = Pointers(argumentTexts);
  std::vector<char*> envp = Pointers(environmentTexts);
  static const std::string errors = ProgramDirectory() + "bench-process-errors.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  std::remove(peaks.c_str());
  const Clock::time_point start = Clock::now();
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    error = "cannot start " + arguments[0] + ": " + std::strerror(started);
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ProcessRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream peak(peaks);
  double peakKiB = 0;
  run.peakBytes = peak >> peakKiB ? peakKiB * 1024.0 : 0;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    error = arguments[0] + " failed (status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
            "): " + FirstLine(errors);
    return std::nullopt;
  }
  return run;
}

const std::string& IsqlInput() {
  static const std::string path = [] {
    std::string file = ProgramDirectory() + "check-bench-isql.sql";
    if (FILE* out = std::fopen(file.c_str(), "w")) {
      std::fputs("SHOW VERSION;\nSHOW DATABASE;\n", out);
      std::fclose(out);
    }
    return file;
  }();
  return path;
}

}  // namespace bench
