// What the command-line check asks of the operating system beyond loading: where a library
// came from, where the loader looks, what the process has loaded, its TCP connections and the
// terminal. One implementation per system (posix/, win32/), chosen in src/CMakeLists.txt.
// What the system cannot tell comes back empty or as nothing, never raised; raises nothing
// but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/DynamicLoading.h"

namespace check {

// The file name of Firebird's own client library on this system.
extern const char* const FirebirdClientName;

// True where a database name's "x:..." with a single letter x is a drive (Windows), false
// where the text before the first ':' is always a host.
extern const bool NamesHaveDriveLetters;

// True when `name` holds a path separator of this system, so the loader takes it as a path.
bool HasPathSeparator(const std::string& name);

// The absolute path of the file that `module` was loaded from; nothing when it cannot be told.
std::optional<std::string> LoadedFilePath(HMODULE module);

// The folders where LoadLibraryA looks for a bare name, in the order it looks.
std::vector<std::string> LibrarySearchFolders();

// The files of every library mapped into this process now.
std::vector<std::string> LoadedLibraryPaths();

// True when `path`'s file name is that of a Firebird client library (libfbclient.so* on
// POSIX, fbclient.dll on Windows, in any case there).
bool IsFirebirdClientName(const std::string& path);

// This thread's number for the system (the kernel's thread id on Linux), for
// ReadConnectionState from another thread.
long CurrentThreadId();

// What the call that the thread `thread` of this process makes waits on: a TCP connection
// established (Connected) or still being made (Connecting), each that thread's own socket;
// none, where the process holds no TCP connection at all (None); Undetermined where the
// thread waits on no TCP socket of its own while the process holds other connections (other
// targets' calls), so that whose it is cannot be told; Unknown where the system does not tell.
struct ConnectionState {
  enum class Kind { Unknown, None, Undetermined, Connecting, Connected };
  Kind State = Kind::Unknown;
  std::string Peer;  // that connection's address and port, as "address:port"
};
ConnectionState ReadConnectionState(long thread);

// True when the standard output is a terminal.
bool StandardOutputIsTerminal();

// On a terminal, turns the echo off, writes `prompt` to the standard error and reads one line;
// nothing when the standard input is not a terminal, the read fails or meets the end of the
// input, or the program is ending (RestoreTerminal). The line end is not kept. The terminal is
// given back as it was found on every way out: a line, the end of the input, an error, and
// through RestoreTerminal a signal that ends the program while the line is being read.
std::optional<std::string> AskHiddenLine(const std::string& prompt);

// For the thread that ends the program while AskHiddenLine may be reading: puts the terminal
// back as AskHiddenLine found it (and ends the prompt's line) when a prompt is under way, and
// keeps any later prompt from changing the terminal. Safe on any thread, at any time.
void RestoreTerminal();

}  // namespace check
