// The silent and the counting listener on 127.0.0.1.
#include "tests/support/Listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace enginetest {

namespace {

std::string TargetAt(int port, const std::string& name) {
  return "127.0.0.1/" + std::to_string(port) + ":/" + name + ".fdb";
}

}  // namespace

std::pair<int, int> ListenOnLoopback(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(fd, backlog) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    return {fd, ntohs(address.sin_port)};
  }
  return {fd, 0};
}

SilentListener::SilentListener() { std::tie(fd_, port_) = ListenOnLoopback(16); }

SilentListener::~SilentListener() { close(fd_); }

std::string SilentListener::Target(const std::string& name) const { return TargetAt(port_, name); }

CountingListener::CountingListener() {
  std::tie(fd_, port_) = ListenOnLoopback(64);
  thread_ = std::thread([this] {
    std::vector<int> held;
    while (!stop_) {
      pollfd waiting = {fd_, POLLIN, 0};
      if (poll(&waiting, 1, 50) > 0) {
        const int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) {
          held.push_back(accepted);
          ++accepted_;
        }
      }
    }
    for (const int descriptor : held) {
      close(descriptor);
    }
  });
}

CountingListener::~CountingListener() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string CountingListener::Target(const std::string& name) const {
  return TargetAt(port_, name);
}

}  // namespace enginetest
