// Opening the fleet's input files (the targets list, the passwords file) without ever waiting
// on one, and telling whether a file is private to its owner. One implementation per system
// (posix/, win32/), chosen by the build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace check::fleet {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// An input file opened to read, or why it was not.
struct OpenedFile {
  FilePointer File;      // null when refused
  std::string Refusal;   // a phrase to follow the file's name: "does not exist", ...
  bool Missing = false;  // refused because nothing is at the path
};

// Opens `path` for reading when it names a regular file of at most `limit` bytes (links
// followed). Refused, with File null: nothing at the path, a folder, a named pipe (FIFO), a
// device or socket (each told from the file's status before it is opened, so the open never
// waits for a writer), a larger file, or a file the system will not open (its reason). The
// stream reads bytes as they are (binary mode).
OpenedFile OpenRegularFile(const std::string& path, std::uintmax_t limit);

// What one ReadWithin got.
struct ReadOutcome {
  enum class Kind { Data, End, Failed, TimedOut };
  Kind Got = Kind::End;
  std::size_t Bytes = 0;  // Data: how many bytes were put in the buffer, at least 1
};

// Reads what is there of `file` (at most `size` bytes) into `buffer`, waiting for something to
// read no later than `deadline` (none: as long as it takes): TimedOut when nothing came by then,
// End at the input's end, Failed when the system would not read it. The stream's own buffer is
// not used on POSIX (the file's descriptor is read), so a file read this way is read only so.
// On Windows a pipe is read so too (looked at until it holds something, then read for what it
// holds); any other file there is read one byte at a time through the stream, and without a
// bound.
ReadOutcome ReadWithin(std::FILE* file, char* buffer, std::size_t size,
                       std::optional<std::chrono::steady_clock::time_point> deadline);

// When the open `file`'s permissions let its group or others in, its mode as octal text
// ("0644"); nothing when only its owner may use it. Windows keeps no such bits: always nothing.
std::optional<std::string> OpenToOthers(std::FILE* file);

}  // namespace check::fleet
