// What the command-line check asks of the operating system about its own process: its standard
// descriptors at start and the signals that end a run (SIGINT and SIGTERM; Ctrl+C and
// Ctrl+Break on Windows). One implementation per system (posix/, win32/), chosen by the build.
// A system call that fails leaves the process as it was and is not raised; starting the
// signal thread may raise std::system_error.
#pragma once

#include <functional>
#include <string>

namespace check {

// Which standard descriptors were closed when the program started.
struct StartState {
  bool OutputClosed = false;
  bool ErrorClosed = false;
};

// The first thing the program does, before anything opens a file or starts a thread: opens
// each of the standard input, output and error that is closed on the null device, so that no
// file opened later (the engine's lock file, a trace file, a socket) takes its number; holds
// back SIGINT and SIGTERM from every thread of the process, so that no library's handler (the
// engine installs its own) takes them and only WaitForInterrupts sees them; and makes a write
// to a closed pipe fail with EPIPE instead of ending the program. Call once.
StartState PrepareProcess();

// Starts the one thread that waits for SIGINT and SIGTERM (held back by PrepareProcess) and
// calls `onInterrupt` there with the signal's number (SIGINT, SIGTERM) at the first one.
// `onInterrupt` is expected to end the program; should it return, the thread waits again.
// Call once.
void WaitForInterrupts(std::function<void(int signal)> onInterrupt);

// Ends the process at once with `status`, running no exit handler, where the system's normal
// exit would only wait in a library's handler (POSIX: _exit). Returns, doing nothing, where the
// program keeps its normal exit (Windows).
void EndWithoutExitHandlers(int status);

// The signal as a user knows it: "SIGINT", "SIGTERM"; "Ctrl+C", "Ctrl+Break" on Windows.
std::string InterruptName(int signal);

}  // namespace check
