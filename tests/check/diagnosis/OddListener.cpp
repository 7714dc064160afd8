// The odd listeners: one thread accepts and answers each connection in the listener's manner.
#include "tests/check/diagnosis/OddListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "tests/support/Listeners.h"

namespace check::diagnosis {

// Listens on loopback and serves connections one at a time on a background thread until the
// destructor stops it. The constructor starts the thread last, so Serve finds the socket and the
// manner already set; without a port it starts none. Serve hands each accepted connection to
// Answer, which plays the chosen manner, and then closes it. While the thread runs, stop_ is the
// one member that changes, and it is atomic.
OddListener::OddListener(Manner manner) : manner_(manner) {
  std::tie(fd_, port_) = enginetest::ListenOnLoopback(16);
  if (port_ == 0) {
    ADD_FAILURE() << "could not listen on 127.0.0.1";
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

OddListener::~OddListener() {
  // Flag, join, close, in this order: closing the socket first would let the thread poll a
  // descriptor that is closed or already reused. No thread is joinable when listening failed.
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (fd_ >= 0) {
    close(fd_);
  }
}

const char* OddListener::MannerText(Manner manner) {
  switch (manner) {
    case Manner::Reset:
      return "a port that accepts and resets";
    case Manner::Close:
      return "a port that accepts and closes at once";
    case Manner::SshBanner:
      return "an SSH server's banner";
    case Manner::TlsAlert:
      return "a TLS server's alert";
    case Manner::Garbage:
      return "bytes of no protocol";
  }
  return "";
}

void OddListener::Serve() {
  while (!stop_) {
    pollfd waiting{fd_, POLLIN, 0};
    // The 50 ms limit lets the loop see stop_ while no client comes; a blocking accept would hang
    // the destructor.
    if (poll(&waiting, 1, 50) <= 0) {
      continue;
    }
    const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      Answer(connection);
      close(connection);
    }
  }
}

void OddListener::Answer(int connection) const {
  auto send = [&](const std::string& bytes) {
    // MSG_NOSIGNAL turns a client that has gone into an error, which is ignored, where SIGPIPE
    // would end the test program.
    [[maybe_unused]] const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  };
  auto readFirstBytes = [&] {
    pollfd request{connection, POLLIN, 0};
    char bytes[1024];
    // A client that sends nothing holds the thread for 2 seconds at most.
    if (poll(&request, 1, 2000) > 0) {
      [[maybe_unused]] const auto got = recv(connection, bytes, sizeof bytes, 0);
    }
  };
  switch (manner_) {
    case Manner::Reset: {
      // After the client's first packet, so that the reset meets a connection it has made.
      readFirstBytes();
      // Linger on with 0 seconds makes the close in Serve send a reset instead of an orderly end.
      const linger reset{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      break;
    }
    case Manner::Close:
      break;
    case Manner::SshBanner:
      // An SSH server speaks first, so the banner goes out before anything is read.
      send("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
      readFirstBytes();
      send("Invalid SSH identification string.\r\n");
      break;
    case Manner::TlsAlert:
      readFirstBytes();
      // A TLS record of type alert (21), version 3.3, length 2: fatal (2), decode_error (50).
      send(std::string("\x15\x03\x03\x00\x02\x02\x32", 7));
      break;
    case Manner::Garbage:
      readFirstBytes();
      // The length is given because the bytes contain zeros: without it the string would end after
      // the first 4 of 16.
      send(std::string("\xde\xad\xbe\xef\x00\x17\x7f\xff\x42\x13\x37\x00\x99\x88\x77\x66", 16));
      break;
  }
}

}  // namespace check::diagnosis
