// Reads the operating-system error among a failed call's messages.
#include "check/diagnosis/ServerWords.h"

#include <array>
#include <utility>

namespace check::diagnosis {

namespace {

// The C library's words, as Linux's C library and the client library's own table give them;
// a message is matched whole, so that a file name holding these words matches nothing.
constexpr std::array<std::pair<const char*, SystemError>, 5> Words = {{
    {"No such file or directory", SystemError::NoSuchFile},
    {"Permission denied", SystemError::PermissionDenied},
    {"Is a directory", SystemError::IsAFolder},
    {"Too many open files", SystemError::TooManyOpenFiles},
    {"Too many open files in system", SystemError::TooManyOpenFiles},
}};

}  // namespace

std::optional<SystemError> ReadSystemError(const std::vector<std::string>& messages) {
  for (const std::string& message : messages) {
    for (const auto& [words, error] : Words) {
      if (message == words) {
        return error;
      }
    }
  }
  return std::nullopt;
}

const char* SystemErrorText(SystemError error) {
  for (const auto& [words, listed] : Words) {
    if (listed == error) {
      return words;
    }
  }
  return "";
}

}  // namespace check::diagnosis
