// The fleet's input files on Windows: the file's attributes before it is opened; Windows keeps
// no group or other permission bits to judge.
#include "check/inputs/InputFiles.h"

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace check::fleet {

namespace {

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

std::string KindRefusal(unsigned short mode, std::uintmax_t size, std::uintmax_t limit) {
  if ((mode & _S_IFMT) == _S_IFDIR) {
    return "is a folder, not a file";
  }
  if ((mode & _S_IFMT) == _S_IFIFO) {
    return "is a named pipe (FIFO), not a regular file";
  }
  if ((mode & _S_IFMT) == _S_IFCHR) {
    return "is a device, not a regular file";
  }
  if ((mode & _S_IFMT) != _S_IFREG) {
    return "is not a regular file";
  }
  if (size > limit) {
    return "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
           " it may hold";
  }
  return {};
}

}  // namespace

OpenedFile OpenRegularFile(const std::string& path, std::uintmax_t limit) {
  // _stat64 finds no folder whose name ends in a separator.
  std::string named = path;
  while (named.size() > 1 && (named.back() == '\\' || named.back() == '/') &&
         named[named.size() - 2] != ':') {
    named.pop_back();
  }
  struct _stat64 before {};
  if (_stat64(named.c_str(), &before) != 0) {
    if (errno == ENOENT) {
      return Refused("does not exist", true);
    }
    return Refused(Unreadable(errno));
  }
  if (std::string refusal =
          KindRefusal(before.st_mode, static_cast<std::uintmax_t>(before.st_size), limit);
      !refusal.empty()) {
    return Refused(std::move(refusal));
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return Refused(errno == ENOENT ? "does not exist" : Unreadable(errno), errno == ENOENT);
  }
  OpenedFile result;
  result.File.reset(file);
  return result;
}

namespace {

// How long one look at a pipe waits before the next, at most: short against a list writer's
// pause, long enough that the wait costs no measurable time.
constexpr std::chrono::milliseconds PipeLookInterval{10};

// A pipe (the standard input of `ibapicheck --targets -` behind a list writer): looked at with
// PeekNamedPipe until it holds something, its writer has gone, or the deadline has passed, then
// read with ReadFile for no more than it holds, so that no read waits. The stream's buffer is
// never used.
ReadOutcome ReadPipeWithin(HANDLE pipe, char* buffer, std::size_t size,
                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  ReadOutcome outcome;
  for (;;) {
    DWORD available = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0) {
      outcome.Got =
          GetLastError() == ERROR_BROKEN_PIPE ? ReadOutcome::Kind::End : ReadOutcome::Kind::Failed;
      return outcome;
    }
    if (available > 0) {
      const DWORD wanted = static_cast<DWORD>(
          std::min<std::size_t>({size, static_cast<std::size_t>(available), 0x10000}));
      DWORD got = 0;
      if (ReadFile(pipe, buffer, wanted, &got, nullptr) == 0) {
        outcome.Got = GetLastError() == ERROR_BROKEN_PIPE ? ReadOutcome::Kind::End
                                                          : ReadOutcome::Kind::Failed;
        return outcome;
      }
      outcome.Got = got == 0 ? ReadOutcome::Kind::End : ReadOutcome::Kind::Data;
      outcome.Bytes = got;
      return outcome;
    }
    auto pause = std::chrono::steady_clock::duration(PipeLookInterval);
    if (deadline) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) {
        outcome.Got = ReadOutcome::Kind::TimedOut;
        return outcome;
      }
      pause = std::min(pause, *deadline - now);
    }
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

// A pipe is read within the deadline (ReadPipeWithin). Anything else (a file, a console) is
// read one byte at a time through the stream's buffer, as a larger fread would wait for the
// whole count, and without a bound: a console has no writer that pauses on its own.
ReadOutcome ReadWithin(std::FILE* file, char* buffer, std::size_t size,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
  ReadOutcome outcome;
  if (size == 0) {
    outcome.Got = ReadOutcome::Kind::Failed;
    return outcome;
  }
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE) {
    return ReadPipeWithin(handle, buffer, size, deadline);
  }
  const int c = std::getc(file);
  if (c == EOF) {
    outcome.Got = std::ferror(file) != 0 ? ReadOutcome::Kind::Failed : ReadOutcome::Kind::End;
    return outcome;
  }
  buffer[0] = static_cast<char>(c);
  outcome.Got = ReadOutcome::Kind::Data;
  outcome.Bytes = 1;
  return outcome;
}

std::optional<std::string> OpenToOthers(std::FILE*) { return std::nullopt; }

}  // namespace check::fleet
