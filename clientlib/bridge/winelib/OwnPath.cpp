// Where the Winelib bridge's own file is: the Linux path of the file that the Windows program
// loaded as gds32.dll, as Windows names it (a drive and a path), with the drive made the Linux
// folder it stands for.
#include <dlfcn.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "clientlib/bridge/Host.h"

namespace bridge::host {

namespace {

// Any address inside the bridge's own file, for dladdr.
void OwnAnchor() {}

// Wine opens a DLL through its prefix's link for the DLL's drive, so the loader's path of the
// bridge beside Z:\work\bin\ibapitest.exe reads "<prefix>/dosdevices/z:/work/bin/gds32.dll".
// The link is Wine's, not the user's: it is resolved to the drive's folder (here "/"), and the
// rest of the path is kept as Windows sees it. A ":" left in the folder would make every mapped
// database name a server's. A path with no such link, or one whose link cannot be resolved, is
// kept as it is.
std::string WithDriveResolved(const std::string& path) {
  const std::string marker = "/dosdevices/";
  const auto at = path.find(marker);
  const auto letter = at == std::string::npos ? path.size() : at + marker.size();
  if (letter + 2 > path.size() || !std::isalpha(static_cast<unsigned char>(path[letter])) ||
      path[letter + 1] != ':' || (letter + 2 < path.size() && path[letter + 2] != '/')) {
    return path;
  }
  const std::string drive = path.substr(0, letter + 2);
  char resolved[PATH_MAX];
  if (realpath(drive.c_str(), resolved) == nullptr) {
    return path;
  }
  const std::string root = resolved;
  const std::string rest = path.substr(letter + 2);
  if (rest.empty()) {
    return root;
  }
  return root == "/" ? rest : root + rest;
}

}  // namespace

std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnAnchor), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] != '/') {
    return {};
  }
  return WithDriveResolved(info.dli_fname);
}

}  // namespace bridge::host
