// The test's loopback TCP proxy: one thread that polls the listening socket and both ends of
// every connection, forwarding, or keeping, what it reads.
#include "tests/support/LoopbackProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace enginetest {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Writes all of `data` to the blocking socket `to`; false when the peer is gone.
bool SendAll(int to, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(to, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// One proxied connection: the client's socket, the target's, and what is kept while held.
struct Connection {
  int Client = -1;
  int Target = -1;
  bool HoldAfterAnswer = false;  // taken from the proxy when the connection came
  bool Holding = false;
  std::string ToTarget;
  std::string ToClient;
  bool Open = true;
};

void Close(Connection& connection) {
  close(connection.Client);
  close(connection.Target);
  connection.Open = false;
}

}  // namespace

LoopbackProxy::LoopbackProxy(int targetPort) : targetPort_(targetPort) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "the proxy could not listen on 127.0.0.1: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

LoopbackProxy::~LoopbackProxy() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  for (int descriptor : {listener_, wake_[0], wake_[1]}) {
    if (descriptor >= 0) {
      close(descriptor);
    }
  }
}

void LoopbackProxy::Release() {
  releasing_ = true;
  const char byte = 'r';
  [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
}

void LoopbackProxy::Run() {
  std::list<Connection> connections;
  bool released = false;
  while (!stopping_) {
    std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<Connection*> owners{nullptr, nullptr};
    for (Connection& connection : connections) {
      if (connection.Open) {
        watched.push_back({connection.Client, POLLIN, 0});
        watched.push_back({connection.Target, POLLIN, 0});
        owners.push_back(&connection);
        owners.push_back(&connection);
      }
    }
    if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
      ADD_FAILURE() << "the proxy's poll failed: " << std::strerror(errno);
      break;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      char bytes[16];
      [[maybe_unused]] const ssize_t ignored = read(wake_[0], bytes, sizeof bytes);
    }
    if (releasing_ && !released) {
      released = true;
      holdNew_ = false;
      for (Connection& connection : connections) {
        connection.Holding = false;
        connection.HoldAfterAnswer = false;
        if (connection.Open) {
          SendAll(connection.Target, connection.ToTarget.data(), connection.ToTarget.size());
          SendAll(connection.Client, connection.ToClient.data(), connection.ToClient.size());
          toClientsAfterRelease_ += connection.ToClient.size();
        }
        connection.ToTarget.clear();
        connection.ToClient.clear();
      }
    }
    if ((watched[1].revents & POLLIN) != 0) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(targetPort_);
        if (target < 0 ||
            connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          close(client);
          if (target >= 0) {
            close(target);
          }
        } else {
          Connection connection;
          connection.Client = client;
          connection.Target = target;
          connection.HoldAfterAnswer = holdNew_;
          connections.push_back(std::move(connection));
        }
      }
    }
    for (std::size_t at = 2; at < watched.size(); ++at) {
      Connection& connection = *owners[at];
      if (!connection.Open || (watched[at].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const bool fromClient = watched[at].fd == connection.Client;
      char chunk[16384];
      const ssize_t count = read(watched[at].fd, chunk, sizeof chunk);
      if (count <= 0) {
        if (fromClient) {
          ++closedByClient_;
        }
        Close(connection);
        continue;
      }
      const auto size = static_cast<std::size_t>(count);
      if (connection.Holding) {
        (fromClient ? connection.ToTarget : connection.ToClient).append(chunk, size);
        continue;
      }
      const bool passed = SendAll(fromClient ? connection.Target : connection.Client, chunk, size);
      if (!fromClient && released) {
        toClientsAfterRelease_ += size;
      }
      if (!passed) {
        Close(connection);
        continue;
      }
      if (!fromClient && connection.HoldAfterAnswer) {
        connection.Holding = true;
        ++held_;
      }
    }
  }
  for (Connection& connection : connections) {
    if (connection.Open) {
      Close(connection);
    }
  }
}

}  // namespace enginetest
