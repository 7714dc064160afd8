// A Windows drive path read where no Windows reads it: by a server on another system, or by
// this machine's library for a name that gives no host.
#pragma once

#include <optional>

#include "check/diagnosis/Causes.h"

namespace check::diagnosis {

// The windows_path cause with its facts (the drive path, and which side took its letter for a
// host) where the name holds a drive path and the codes show that it was not read as one:
// sent whole to a server that answered it has no such database or could not open it, or
// given with no host so that the library could not look up the letter. Nothing otherwise.
std::optional<NamedCause> ReadWindowsPath(const DiagnosisFacts& facts);

}  // namespace check::diagnosis
