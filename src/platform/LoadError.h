// Why the latest LoadLibraryA failed, in the platform loader's own words, for tests and
// diagnostic programs; the program's own message for a failed load does not use it.
#pragma once

#include <string>

namespace platform {

// The reason the calling thread's latest LoadLibraryA failed, as the platform loader gave it.
//
// POSIX: the text dlerror() gave for the latest failed load on this thread (for example
// "...: invalid ELF header" for a file that is not a library), kept until the next load on
// this thread; empty when that load succeeded. Raises nothing beyond std::bad_alloc.
//
// Windows: LoadLibraryA is the system's own, so there is nothing to keep: this formats the
// thread's GetLastError() at the time of this call (FormatMessageA). Call it right after the
// failed LoadLibraryA, before any other system call can change the error; after a successful
// load the text means nothing. Empty when the error is 0. The error is left as it was.
std::string LastLoadError();

// POSIX: always 0 (the dynamic loader gives no code). Windows: GetLastError() at the time of
// this call, with the same "call it right after the failure" rule as LastLoadError().
unsigned long LastLoadErrorCode();

}  // namespace platform
