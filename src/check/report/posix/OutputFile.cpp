// Replacing a file on POSIX: mkstemp in the same folder, written in pieces, fchmod, fsync,
// rename, fsync of the folder.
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

struct ReplacingFile::State {
  std::string Path;
  std::filesystem::path Folder;
  std::vector<char> Name;  // the temporary file's, with its NUL
  int File = -1;
  bool Opened = false;
  std::optional<std::string> Failure;

  std::string Failed(const char* what, int error) const {
    return "Could not write \"" + Path + "\": " + what + ": " + std::strerror(error) + ".";
  }
  // Records the failure, closes and removes the temporary file.
  void Abandon(const char* what) {
    const int error = errno;
    close(File);
    File = -1;
    unlink(Name.data());
    Failure = Failed(what, error);
  }
  // Makes the temporary file once; false when there is none.
  bool Open() {
    if (Opened) {
      return File >= 0;
    }
    Opened = true;
    // The rename would put a regular file in the place of a device, a pipe or a link (as root,
    // of /dev/null itself): such a path is refused before anything is made beside it.
    if (const std::optional<std::string> kind = OtherKindAt(Path)) {
      Failure = KindRefusal(Path, *kind);
      return false;
    }
    const std::filesystem::path target(Path);
    Folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Appended rather than concatenated: GCC 12 at -O3 misreads `"." + std::string`
    // (-Wrestrict).
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    const std::string pattern = (Folder / hidden).string();
    Name.assign(pattern.begin(), pattern.end());
    Name.push_back('\0');
    File = mkstemp(Name.data());
    if (File < 0) {
      Failure = Failed("no temporary file could be made beside it", errno);
      return false;
    }
    return true;
  }
};

ReplacingFile::ReplacingFile(std::string path) : state_(std::make_unique<State>()) {
  state_->Path = std::move(path);
}

ReplacingFile::~ReplacingFile() {
  if (state_->File >= 0) {
    close(state_->File);
    unlink(state_->Name.data());
  }
}

bool ReplacingFile::Write(std::string_view text) {
  State& state = *state_;
  if (state.Failure || !state.Open()) {
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(state.File, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      state.Abandon("writing the temporary file failed");
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

std::optional<std::string> ReplacingFile::Commit() {
  State& state = *state_;
  if (state.Failure || !state.Open()) {
    return state.Failure;
  }
  if (fchmod(state.File, 0644) != 0) {
    state.Abandon("setting the temporary file's mode failed");
    return state.Failure;
  }
  if (fsync(state.File) != 0) {
    state.Abandon("flushing the temporary file failed");
    return state.Failure;
  }
  const int file = state.File;
  state.File = -1;
  if (close(file) != 0) {
    const int error = errno;
    unlink(state.Name.data());
    return state.Failure = state.Failed("closing the temporary file failed", error);
  }
  // Judged again just before the rename, for a path replaced while the file was written.
  if (const std::optional<std::string> kind = OtherKindAt(state.Path)) {
    unlink(state.Name.data());
    return state.Failure = KindRefusal(state.Path, *kind);
  }
  if (rename(state.Name.data(), state.Path.c_str()) != 0) {
    const int error = errno;
    unlink(state.Name.data());
    return state.Failure = state.Failed("renaming the temporary file over it failed", error);
  }
  // The rename itself lasts once the folder is on the disk; a folder that cannot be flushed
  // leaves the new file in place all the same.
  if (const int directory = open(state.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return std::nullopt;
}

std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& text) {
  ReplacingFile file(path);
  file.Write(text);
  return file.Commit();
}

}  // namespace check::monitoring
