// The operating-system error that Firebird's status vector carries after its I/O and network
// codes, read from the library's messages: the statement of the side that opened the file.
// Pure: a message that says nothing known gives nothing; raises nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace check::diagnosis {

enum class SystemError {
  NoSuchFile,        // ENOENT
  PermissionDenied,  // EACCES
  IsAFolder,         // EISDIR
  TooManyOpenFiles,  // EMFILE (the process) or ENFILE (the system)
};

// The first message of `messages` that is one of the system errors above, as the C library
// words it (a remote server sends the error's number; the client library words it). Nothing
// when no message is one of them.
std::optional<SystemError> ReadSystemError(const std::vector<std::string>& messages);

// The C library's words for `error`: "No such file or directory", ...
const char* SystemErrorText(SystemError error);

}  // namespace check::diagnosis
