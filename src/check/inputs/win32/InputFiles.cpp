// The fleet's input files on Windows: the file's attributes before it is opened; Windows keeps
// no group or other permission bits to judge.
#include "check/inputs/InputFiles.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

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

// The deadline is not looked at: a bounded wait on a Windows pipe takes a thread of its own or
// overlapped reads, which the standard input may not support, so a list writer that pauses holds
// the run here as before. One byte at a time through the stream's buffer, as a larger fread would
// wait for the whole count from a pipe.
ReadOutcome ReadWithin(std::FILE* file, char* buffer, std::size_t size,
                       std::optional<std::chrono::steady_clock::time_point>) {
  ReadOutcome outcome;
  if (size == 0) {
    outcome.Got = ReadOutcome::Kind::Failed;
    return outcome;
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
