// Replacing a file on Windows: a new file beside it, FlushFileBuffers, and MoveFileExA with
// replacement and write-through.
#include "check/report/OutputFile.h"

#include <windows.h>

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

std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const auto failed = [&](const char* what, DWORD code) {
    return "Could not write \"" + path + "\": " + what + ": " + SystemReason(code) + ".";
  };
  if (const std::optional<std::string> kind = OtherKindAt(path)) {
    return KindRefusal(path, *kind);
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string name;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    name =
        (folder / ("." + target.filename().string() + "." + std::to_string(GetCurrentProcessId()) +
                   "." + std::to_string(GetTickCount64() + attempt)))
            .string();
    file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return failed("no temporary file could be made beside it", GetLastError());
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    return failed("no temporary file could be made beside it", GetLastError());
  }
  const auto abandon = [&](const char* what) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    DeleteFileA(name.c_str());
    return failed(what, code);
  };
  std::size_t written = 0;
  while (written < text.size()) {
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1 << 20));
    if (WriteFile(file, text.data() + written, chunk, &count, nullptr) == 0) {
      return abandon("writing the temporary file failed");
    }
    written += count;
  }
  if (FlushFileBuffers(file) == 0) {
    return abandon("flushing the temporary file failed");
  }
  CloseHandle(file);
  if (MoveFileExA(name.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    const DWORD code = GetLastError();
    DeleteFileA(name.c_str());
    return failed("renaming the temporary file over it failed", code);
  }
  return std::nullopt;
}

}  // namespace check::monitoring
