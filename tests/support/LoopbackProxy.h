// A TCP proxy on 127.0.0.1 for a test: it passes each connection on to a port on 127.0.0.1,
// and can stop forwarding a connection once the other side's first answer is through.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace enginetest {

class LoopbackProxy {
 public:
  // Listens on a free port of 127.0.0.1 and forwards to `targetPort` there; fails the test
  // (Port() is then 0) when it cannot listen.
  explicit LoopbackProxy(int targetPort);
  // Stops forwarding and closes every socket it holds.
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int Port() const { return port_; }

  // From now on, each new connection is passed on until the target's first answer has reached
  // the client; then the proxy reads, and keeps, what either side sends, and passes nothing on.
  void HoldAfterFirstAnswer() { holdNew_ = true; }
  // Passes on everything it kept, and forwards every connection from then on.
  void Release();

  // Connections that are, or were, held.
  int HeldConnections() const { return held_; }
  // Connections that their client closed.
  int ClosedByClient() const { return closedByClient_; }
  // Bytes passed on to clients after Release.
  std::size_t BytesToClientsAfterRelease() const { return toClientsAfterRelease_; }

 private:
  void Run();

  int targetPort_;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> holdNew_{false};
  std::atomic<bool> releasing_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> held_{0};
  std::atomic<int> closedByClient_{0};
  std::atomic<std::size_t> toClientsAfterRelease_{0};
  std::thread thread_;
};

}  // namespace enginetest
