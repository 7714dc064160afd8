// Socket activation through libsystemd's sd_listen_fds.
#include "check/exporter/posix/SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

namespace check::exporter {

std::optional<std::variant<Listening, std::string>> TakeActivatedListener() {
  // Checks LISTEN_PID against this process and unsets both variables.
  const int count = sd_listen_fds(1);
  if (count <= 0) {
    return std::nullopt;
  }
  if (count > 1) {
    return std::variant<Listening, std::string>(
        "the service manager handed over " + std::to_string(count) +
        " sockets: the exporter serves on one (one ListenStream= in its .socket unit).");
  }
  const int fd = SD_LISTEN_FDS_START;
  if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
    return std::variant<Listening, std::string>(
        std::string("the socket the service manager handed over is no listening stream socket: "
                    "give the .socket unit a ListenStream= line."));
  }
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return std::variant<Listening, std::string>(Listening{fd, BoundAddress(fd)});
}

}  // namespace check::exporter
