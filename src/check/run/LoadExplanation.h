// One plain sentence for the reasons people meet when a client library will not load.
// A reason not recognised gives no sentence; raises nothing but std::bad_alloc.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace check {

// What kind of file the first bytes of a file show.
enum class FileKind { Missing, Elf32, Elf64, Pe32, Pe64, Other };

// Reads the start of the file at `path` (and, for a Windows file, its PE header) to tell
// what it is. Missing when it cannot be opened.
FileKind ProbeFile(const std::string& path);

struct LoadFailure {
  std::string Name;                   // as the loader was asked for it
  std::string Reason;                 // the loader's own text
  unsigned long Code = 0;             // the system's error code, 0 where there is none
  std::optional<std::string> File;    // the file the loader would have taken, when one exists
  FileKind Kind = FileKind::Missing;  // what that file is
  std::vector<std::string> Searched;  // the folders of the search, in order
};

// The sentence for `failure`, or nothing for a reason it does not know. Reads the loader's
// reason as the system words it, before anything else: dlerror's "wrong ELF class", "invalid
// ELF header" and "<file>: cannot open shared object file: <why>" (a "Permission denied"
// there names a file this user may not read) on POSIX; errors 193, 126 and 5 on Windows.
std::optional<std::string> ExplainLoadFailure(const LoadFailure& failure);

// Why the file at `path`, of `type` once its links are followed, is not given to the loader:
// the reason in the loader's manner ("<path>: Is a named pipe (FIFO), not a regular file.")
// and a plain sentence. Nothing for a regular file, or for one that is missing or cannot be
// told, which the loader answers for itself.
std::optional<std::pair<std::string, std::string>> NotRegularFileRefusal(
    const std::string& path, std::filesystem::file_type type);

}  // namespace check
