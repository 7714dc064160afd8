// Where the bridge's own file is on POSIX: the path the dynamic loader opened it by (dladdr).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "clientlib/bridge/Host.h"

namespace bridge::host {

namespace {

// Any address inside the bridge's own file, for dladdr.
void OwnAnchor() {}

}  // namespace

std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnAnchor), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0') {
    return {};
  }
  std::string path = info.dli_fname;
  if (path.front() != '/') {
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr) {
      return {};
    }
    path = std::string(current) + "/" + path;
  }
  return path;
}

}  // namespace bridge::host
