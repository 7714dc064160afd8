// The fleet's input files on POSIX: stat before open, O_NONBLOCK so a pipe that appears
// between the two cannot block, reads bounded in time by poll(), and the mode bits of the open
// file.
#include "check/inputs/InputFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace check::fleet {

namespace {

// Why a file of `mode` and `size` is not read; empty when it may be.
std::string KindRefusal(mode_t mode, std::uintmax_t size, std::uintmax_t limit) {
  if (S_ISDIR(mode)) {
    return "is a folder, not a file";
  }
  if (S_ISFIFO(mode)) {
    return "is a named pipe (FIFO), not a regular file";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "is a device, not a regular file";
  }
  if (S_ISSOCK(mode)) {
    return "is a socket, not a regular file";
  }
  if (!S_ISREG(mode)) {
    return "is not a regular file";
  }
  if (size > limit) {
    return "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
           " it may hold";
  }
  return {};
}

// "cannot be read: Permission denied", for the reason in `error`.
std::string Unreadable(int error) {
  std::string reason = "cannot be read: ";
  reason += std::strerror(error);
  return reason;
}

OpenedFile Refused(std::string reason, bool missing = false) {
  OpenedFile opened;
  opened.Refusal = std::move(reason);
  opened.Missing = missing;
  return opened;
}

}  // namespace

OpenedFile OpenRegularFile(const std::string& path, std::uintmax_t limit) {
  struct stat before {};
  if (stat(path.c_str(), &before) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return Refused("does not exist", true);
    }
    return Refused(Unreadable(errno));
  }
  if (std::string refusal =
          KindRefusal(before.st_mode, static_cast<std::uintmax_t>(before.st_size), limit);
      !refusal.empty()) {
    return Refused(std::move(refusal));
  }
  // The path may have been replaced since: the open does not wait, and the open file is judged
  // again.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return Refused(errno == ENOENT ? "does not exist" : Unreadable(errno), errno == ENOENT);
  }
  struct stat opened {};
  std::string refusal;
  if (fstat(descriptor, &opened) != 0) {
    refusal = std::strerror(errno);
  } else {
    refusal = KindRefusal(opened.st_mode, static_cast<std::uintmax_t>(opened.st_size), limit);
  }
  if (refusal.empty()) {
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
  }
  std::FILE* file = refusal.empty() ? fdopen(descriptor, "rb") : nullptr;
  if (file == nullptr) {
    if (refusal.empty()) {
      refusal = std::strerror(errno);
    }
    close(descriptor);
    return Refused(std::move(refusal));
  }
  OpenedFile result;
  result.File.reset(file);
  return result;
}

ReadOutcome ReadWithin(std::FILE* file, char* buffer, std::size_t size,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  const int descriptor = fileno(file);
  ReadOutcome outcome;
  for (;;) {
    if (deadline) {
      // Rounded up, so that the wait never ends a little before the deadline and spins.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      const int wait = left.count() <= 0        ? 0
                       : left.count() > 1000000 ? 1000000
                                                : static_cast<int>(left.count());
      pollfd watched{descriptor, POLLIN, 0};
      const int ready = poll(&watched, 1, wait);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        outcome.Got = ReadOutcome::Kind::Failed;
        return outcome;
      }
      if (ready == 0) {
        if (Clock::now() < *deadline) {
          continue;
        }
        outcome.Got = ReadOutcome::Kind::TimedOut;
        return outcome;
      }
    }
    const ssize_t got = read(descriptor, buffer, size);
    if (got < 0) {
      // A descriptor left non-blocking by whoever started us: wait again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!deadline && errno != EINTR) {
          pollfd watched{descriptor, POLLIN, 0};
          poll(&watched, 1, -1);
        }
        continue;
      }
      outcome.Got = ReadOutcome::Kind::Failed;
      return outcome;
    }
    if (got == 0) {
      outcome.Got = ReadOutcome::Kind::End;
      return outcome;
    }
    outcome.Got = ReadOutcome::Kind::Data;
    outcome.Bytes = static_cast<std::size_t>(got);
    return outcome;
  }
}

std::optional<std::string> OpenToOthers(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) {
    return std::nullopt;
  }
  const auto mode = static_cast<unsigned>(info.st_mode & 07777);
  if ((mode & (S_IRWXG | S_IRWXO)) == 0) {
    return std::nullopt;
  }
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return std::string(text);
}

}  // namespace check::fleet
