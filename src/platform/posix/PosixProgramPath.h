// The running program's own file on POSIX, from /proc/self/exe: one reading for the loader's
// search, the checker's, the bridge's helper programs and the benchmark. Header-only, so that
// the bridge, which links no platform library, has it too.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <string>

namespace platform {

// The path of the running program's file, links resolved; empty when the system cannot tell
// (no /proc, or a path of PATH_MAX bytes or more). Raises nothing but std::bad_alloc.
inline std::string RunningProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
    return {};
  }
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace platform
