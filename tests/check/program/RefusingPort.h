// A port on 127.0.0.1 held bound and never listened on, for targets that fail at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace enginetest {

// Bound for the object's life, so that nothing else takes the port, and never listened on:
// every connect to it is refused at once. Port() is 0 when no port could be bound.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }
  // A database on the port: "127.0.0.1/<port>:/<name>.fdb".
  std::string Target(const std::string& name) const {
    return "127.0.0.1/" + std::to_string(port_) + ":/" + name + ".fdb";
  }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace enginetest
