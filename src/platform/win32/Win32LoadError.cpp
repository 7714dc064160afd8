// The reason the latest LoadLibraryA failed, as the system words its last-error code.
#include "platform/LoadError.h"

#include <string>

#include "platform/DynamicLoading.h"

namespace platform {

std::string LastLoadError() {
  const DWORD code = GetLastError();
  if (code == 0) {
    return {};
  }
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message =
      length != 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  // The system's texts end in a line break, which a caller adds itself where it wants one.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  // Formatting may set an error of its own; the failure's code stays readable after this call.
  SetLastError(code);
  return message;
}

unsigned long LastLoadErrorCode() { return GetLastError(); }

}  // namespace platform
