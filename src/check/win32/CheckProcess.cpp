// The check's own process on Windows: NUL for missing standard handles, and Ctrl+C, Ctrl+Break
// and the console's close taken by a console control handler.
#include "check/CheckProcess.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <utility>

namespace check {

namespace {

// The program's handler; set once, before the console handler is installed.
std::function<void(int)>* Handler = nullptr;

bool IsMissing(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// Runs on a thread the system starts for the event. The handler ends the program; the system
// would end it anyway once this returns for a close, log-off or shut-down.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (Handler == nullptr) {
    return FALSE;
  }
  (*Handler)(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
  return TRUE;
}

}  // namespace

StartState PrepareProcess() {
  // Windows hands out no handle by the lowest free number, so a missing standard handle cannot
  // be taken by a library's file; the C library's streams are put on NUL all the same, so that
  // a write to them fails as it would on a closed file.
  StartState state;
  state.OutputClosed = IsMissing(STD_OUTPUT_HANDLE);
  state.ErrorClosed = IsMissing(STD_ERROR_HANDLE);
  if (IsMissing(STD_INPUT_HANDLE)) {
    std::freopen("NUL", "r", stdin);
  }
  if (state.OutputClosed) {
    std::freopen("NUL", "w", stdout);
  }
  if (state.ErrorClosed) {
    std::freopen("NUL", "w", stderr);
  }
  return state;
}

void WaitForInterrupts(std::function<void(int signal)> onInterrupt) {
  // Handlers installed later (a client library's own) are asked first; one that says it took
  // the event keeps it from this one.
  Handler = new std::function<void(int)>(std::move(onInterrupt));
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

// The client library's exit handler is kept on Windows: the program returns from main.
void EndWithoutExitHandlers(int) {}

std::string InterruptName(int signal) { return signal == SIGINT ? "Ctrl+C" : "Ctrl+Break"; }

}  // namespace check
