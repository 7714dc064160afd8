// Replacing a file on Windows: a new file beside it, FlushFileBuffers, and MoveFileExA with
// replacement and write-through.
#include "check/report/OutputFile.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>

namespace check::monitoring {

namespace {

std::string SystemReason(DWORD code) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

// What is at `path` when it is a link (a reparse point) or a device, which the move would
// replace with a regular file; nothing otherwise.
std::optional<std::string> OtherKindAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "a symbolic link";
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return "a device";
  }
  return std::nullopt;
}

}  // namespace

struct ReplacingFile::State {
  std::string Path;
  std::string Name;  // the temporary file's
  HANDLE File = INVALID_HANDLE_VALUE;
  bool Opened = false;
  std::optional<std::string> Failure;

  std::string Failed(const char* what, DWORD code) const {
    return "Could not write \"" + Path + "\": " + what + ": " + SystemReason(code) + ".";
  }
  // Records the failure, closes and removes the temporary file.
  void Abandon(const char* what) {
    const DWORD code = GetLastError();
    CloseHandle(File);
    File = INVALID_HANDLE_VALUE;
    DeleteFileA(Name.c_str());
    Failure = Failed(what, code);
  }
  // Makes the temporary file once; false when there is none.
  bool Open() {
    if (Opened) {
      return File != INVALID_HANDLE_VALUE;
    }
    Opened = true;
    if (const std::optional<std::string> kind = OtherKindAt(Path)) {
      Failure = KindRefusal(Path, *kind);
      return false;
    }
    const std::filesystem::path target(Path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    for (unsigned attempt = 0; attempt < 100 && File == INVALID_HANDLE_VALUE; ++attempt) {
      Name = (folder /
              ("." + target.filename().string() + "." + std::to_string(GetCurrentProcessId()) +
               "." + std::to_string(GetTickCount64() + attempt)))
                 .string();
      File = CreateFileA(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
      if (File == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
        break;
      }
    }
    if (File == INVALID_HANDLE_VALUE) {
      Failure = Failed("no temporary file could be made beside it", GetLastError());
      return false;
    }
    return true;
  }
};

ReplacingFile::ReplacingFile(std::string path) : state_(std::make_unique<State>()) {
  state_->Path = std::move(path);
}

ReplacingFile::~ReplacingFile() {
  if (state_->File != INVALID_HANDLE_VALUE) {
    CloseHandle(state_->File);
    DeleteFileA(state_->Name.c_str());
  }
}

bool ReplacingFile::Write(std::string_view text) {
  State& state = *state_;
  if (state.Failure || !state.Open()) {
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1 << 20));
    if (WriteFile(state.File, text.data() + written, chunk, &count, nullptr) == 0) {
      state.Abandon("writing the temporary file failed");
      return false;
    }
    written += count;
  }
  return true;
}

std::optional<std::string> ReplacingFile::Commit() {
  State& state = *state_;
  if (state.Failure || !state.Open()) {
    return state.Failure;
  }
  if (FlushFileBuffers(state.File) == 0) {
    state.Abandon("flushing the temporary file failed");
    return state.Failure;
  }
  CloseHandle(state.File);
  state.File = INVALID_HANDLE_VALUE;
  if (MoveFileExA(state.Name.c_str(), state.Path.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    const DWORD code = GetLastError();
    DeleteFileA(state.Name.c_str());
    return state.Failure = state.Failed("renaming the temporary file over it failed", code);
  }
  return std::nullopt;
}

std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& text) {
  ReplacingFile file(path);
  file.Write(text);
  return file.Commit();
}

}  // namespace check::monitoring
