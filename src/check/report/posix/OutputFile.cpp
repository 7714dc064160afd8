// Replacing a file on POSIX: mkstemp in the same folder, fchmod, fsync, rename, fsync of the
// folder.
#include "check/report/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace check::monitoring {

namespace {

// What is at `path` (its link itself, not followed) when that is neither a regular file, nor a
// folder (over which the rename fails by itself), nor nothing; nothing otherwise.
std::optional<std::string> OtherKindAt(const std::string& path) {
  struct stat state {};
  if (lstat(path.c_str(), &state) != 0 || S_ISREG(state.st_mode) || S_ISDIR(state.st_mode)) {
    return std::nullopt;
  }
  if (S_ISLNK(state.st_mode)) {
    return "a symbolic link";
  }
  if (S_ISFIFO(state.st_mode)) {
    return "a named pipe (FIFO)";
  }
  if (S_ISCHR(state.st_mode) || S_ISBLK(state.st_mode)) {
    return "a device";
  }
  if (S_ISSOCK(state.st_mode)) {
    return "a socket";
  }
  return "not a file";
}

}  // namespace

std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& text) {
  // The rename would put a regular file in the place of a device, a pipe or a link (as root,
  // of /dev/null itself): such a path is refused before anything is made beside it.
  if (const std::optional<std::string> kind = OtherKindAt(path)) {
    return KindRefusal(path, *kind);
  }
  const std::filesystem::path target(path);
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // Appended rather than concatenated: GCC 12 at -O3 misreads `"." + std::string` (-Wrestrict).
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".XXXXXX";
  const std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const auto failed = [&](const char* what, int error) {
    return "Could not write \"" + path + "\": " + what + ": " + std::strerror(error) + ".";
  };

  const int file = mkstemp(name.data());
  if (file < 0) {
    return failed("no temporary file could be made beside it", errno);
  }
  const auto abandon = [&](const char* what) {
    const int error = errno;
    close(file);
    unlink(name.data());
    return failed(what, error);
  };
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(file, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return abandon("writing the temporary file failed");
    }
    written += static_cast<std::size_t>(count);
  }
  if (fchmod(file, 0644) != 0) {
    return abandon("setting the temporary file's mode failed");
  }
  if (fsync(file) != 0) {
    return abandon("flushing the temporary file failed");
  }
  if (close(file) != 0) {
    const int error = errno;
    unlink(name.data());
    return failed("closing the temporary file failed", error);
  }
  // Judged again just before the rename, for a path replaced while the file was written.
  if (const std::optional<std::string> kind = OtherKindAt(path)) {
    unlink(name.data());
    return KindRefusal(path, *kind);
  }
  if (rename(name.data(), path.c_str()) != 0) {
    const int error = errno;
    unlink(name.data());
    return failed("renaming the temporary file over it failed", error);
  }
  // The rename itself lasts once the folder is on the disk; a folder that cannot be flushed
  // leaves the new file in place all the same.
  if (const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return std::nullopt;
}

}  // namespace check::monitoring
