// Opening the listening socket and reading the TLS files.
#include "check/exporter/posix/Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace check::exporter {

std::string BoundAddress(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "?";
  }
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &six->sin6_addr, host, sizeof host);
    return std::string("[") + host + "]:" + std::to_string(ntohs(six->sin6_port));
  }
  const auto* four = reinterpret_cast<const sockaddr_in*>(&address);
  inet_ntop(AF_INET, &four->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(four->sin_port));
}

namespace {

std::variant<std::string, std::string> ReadPem(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) {
    return std::variant<std::string, std::string>(
        std::in_place_index<1>, std::string("the TLS ") + what + " " + path + " cannot be read.");
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, text.str());
}

}  // namespace

std::variant<Listening, std::string> OpenListener(const std::string& listen) {
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    return "--listen " + listen + " names no port: give ADDRESS:PORT, such as 127.0.0.1:9399.";
  }
  std::string host = listen.substr(0, colon);
  const std::string portText = listen.substr(colon + 1);
  int port = -1;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (error != std::errc() || end != portText.data() + portText.size() || port < 0 ||
      port > 65535) {
    return "--listen " + listen + " has no port from 0 to 65535 after its last \":\".";
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int resolved =
      getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &found);
  if (resolved != 0) {
    return "--listen " + listen + ": the address does not resolve (" + gai_strerror(resolved) +
           ").";
  }
  std::string failure = "no address to bind";
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      failure = std::strerror(errno);
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      freeaddrinfo(found);
      return Listening{fd, BoundAddress(fd)};
    }
    failure = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  return "--listen " + listen + " cannot be bound: " + failure + ".";
}

std::variant<TlsMaterial, std::string> ReadTlsMaterial(const TlsSettings& tls) {
  struct stat key {};
  if (stat(tls.KeyFile.c_str(), &key) == 0 && (key.st_mode & S_IROTH) != 0) {
    return "the TLS key " + tls.KeyFile +
           " may be read by every user of the machine: chmod o-r it (the exporter's own user, "
           "or its group, reads it).";
  }
  TlsMaterial material;
  const std::pair<const std::string*, std::string*> files[] = {
      {&tls.CertFile, &material.Certificate},
      {&tls.KeyFile, &material.Key},
      {&tls.ClientCaFile, &material.ClientCas}};
  const char* const names[] = {"certificate", "key", "client CA file"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (files[i].first->empty()) {
      continue;
    }
    auto read = ReadPem(*files[i].first, names[i]);
    if (read.index() == 1) {
      return std::get<1>(read);
    }
    *files[i].second = std::get<0>(std::move(read));
    if (files[i].second->empty()) {
      return std::string("the TLS ") + names[i] + " " + *files[i].first + " is empty.";
    }
  }
  return material;
}

}  // namespace check::exporter
