// The check's own process on POSIX: /dev/null on closed descriptors, SIGINT and SIGTERM
// blocked in every thread and taken by one thread with sigwait, SIGPIPE ignored.
#include "check/CheckProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace check {

namespace {

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// A child must not start with the signals blocked: they could not stop it.
void UnblockInChild() {
  const sigset_t signals = InterruptSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

bool IsClosed(int descriptor) { return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

StartState PrepareProcess() {
  StartState state;
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (!IsClosed(descriptor)) {
      continue;
    }
    // The lower descriptors are open by now, so open gives this very number.
    const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
    state.OutputClosed = state.OutputClosed || descriptor == STDOUT_FILENO;
    state.ErrorClosed = state.ErrorClosed || descriptor == STDERR_FILENO;
  }
  // Threads inherit the mask of the thread that starts them: blocked here, before any library
  // is loaded, the signals stay blocked in every thread the libraries start.
  const sigset_t signals = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  pthread_atfork(nullptr, nullptr, &UnblockInChild);
  signal(SIGPIPE, SIG_IGN);
  return state;
}

void WaitForInterrupts(std::function<void(int signal)> onInterrupt) {
  std::thread([onInterrupt = std::move(onInterrupt)] {
    const sigset_t signals = InterruptSignals();
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) == 0) {
        onInterrupt(received);
      }
    }
  }).detach();
}

void EndWithoutExitHandlers(int status) { _exit(status); }

std::string InterruptName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
  }
  return "signal " + std::to_string(signal);
}

}  // namespace check
