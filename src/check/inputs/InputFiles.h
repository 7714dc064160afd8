// Opening the fleet's input files (the targets list, the passwords file) without ever waiting
// on one, and telling whether a file is private to its owner. One implementation per system
// (posix/, win32/), chosen by the build.
#pragma once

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

// When the open `file`'s permissions let its group or others in, its mode as octal text
// ("0644"); nothing when only its owner may use it. Windows keeps no such bits: always nothing.
std::optional<std::string> OpenToOthers(std::FILE* file);

}  // namespace check::fleet
