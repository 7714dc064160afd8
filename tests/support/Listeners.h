// Listeners on 127.0.0.1 that take connections and never answer, for the tests of what a
// client does with a server that stopped answering.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>

namespace enginetest {

// A socket listening on 127.0.0.1 at a port the system picks, with `backlog`: its descriptor
// (-1 when none could be made; the caller closes any other) and its port (0 when it could not
// listen).
std::pair<int, int> ListenOnLoopback(int backlog);

// A socket on 127.0.0.1 that listens and never accepts: the kernel takes each connection and
// nothing ever answers. Port() is 0 when the socket could not be made; closed when the object
// goes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return port_; }
  int Fd() const { return fd_; }
  // "127.0.0.1/<port>:/<name>.fdb": a database name that leads to this listener.
  std::string Target(const std::string& name) const;

 private:
  int fd_;
  int port_ = 0;
};

// A listener on 127.0.0.1 that accepts every connection, counts it and never answers: each
// attach to it runs to its timeout. Port() is 0 when the socket could not be made; its thread
// stopped and every socket closed when the object goes.
class CountingListener {
 public:
  CountingListener();
  ~CountingListener();
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;
  int Port() const { return port_; }
  // "127.0.0.1/<port>:/<name>.fdb": a database name that leads to this listener.
  std::string Target(const std::string& name) const;
  int Accepted() const { return accepted_; }

 private:
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace enginetest
