// What the server fixtures (the 3.0 server, the 4.0 root's server) share: a free port on
// loopback, whether a port listens there, the time since a start, SQL quoting and a secret kept out
// of what a test prints.
#pragma once

#include <chrono>
#include <string>

namespace enginetest {

// How long a server fixture waits for its server to start or a file to appear.
inline constexpr auto WaitLimit = std::chrono::seconds(30);
// Debian's Firebird servers sometimes hang, or crash, in their shutdown after SIGTERM, even when
// idle; like Debian's own init script, a fixture then kills the server after this grace.
inline constexpr auto StopGrace = std::chrono::seconds(5);
// How often a fixture looks again while it waits.
inline constexpr auto PollInterval = std::chrono::milliseconds(20);

// A TCP port on 127.0.0.1 that nothing listens on right now; 0 when none is found.
int FreeLoopbackPort();

// In a server's child between fork and exec: no core file, nothing on its input, its output and
// errors into `outputPath`, then `argv` with `envp`. Makes only calls that are safe there, and
// never returns: a program that cannot be run ends the child with 127.
[[noreturn]] void ExecServer(char* const* argv, char* const* envp, const char* outputPath);

// Whether a socket listens on 127.0.0.1 and `port`, as the kernel's table of sockets says;
// false when the table cannot be read.
bool IsListeningOnLoopback(int port);

// The time since `start`.
std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start);

// `text` as an SQL string literal: between single quotes, each quote doubled.
std::string Quoted(const std::string& text);

// `text` with every occurrence of `secret` blotted out; `text` as it is for an empty secret.
std::string Without(std::string text, const std::string& secret);

}  // namespace enginetest
