// Runs one compared program so that its peak memory is its own: writes the program's peak
// resident set (KiB) to a file and ends with the program's exit status.
//
// Usage: peak_run RESULT-FILE PROGRAM [ARGUMENTS...]. A process started by posix_spawn (a
// vfork) from the benchmark, or forked from it, counts the benchmark's own peak as its peak
// at its exec, so the benchmark's large process would hide every smaller one. This program is
// small: it forks the compared program from itself and reads that child's peak from wait4.
// Exits 127 when the program cannot be started, 126 when the result cannot be written, and
// with 128 + the signal when the program was killed by one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RESULT-FILE PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 127;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("peak_run: fork");
    return 127;
  }
  if (child == 0) {
    execv(argv[2], argv + 2);
    std::perror("peak_run: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("peak_run: wait4");
    return 127;
  }
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr || std::fprintf(result, "%ld\n", usage.ru_maxrss) < 0 ||
      std::fclose(result) != 0) {
    std::perror("peak_run: the result file");
    return 126;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
