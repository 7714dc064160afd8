// What the server fixtures (the 3.0 server, the 4.0 root's server) share: a free port on
// loopback, whether a port listens there, the time since a start, SQL quoting and a secret kept out
// of what a test prints.
#pragma once

#include <chrono>
#include <string>

namespace enginetest {

// A TCP port on 127.0.0.1 that nothing listens on right now; 0 when none is found.
int FreeLoopbackPort();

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
