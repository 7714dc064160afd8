// gds32-lock-folder: prints the folder for the engine's lock files that the bridge would use
// (FIREBIRD_LOCK when set, else a folder of the user's own, made where needed), so that a
// script running the engine itself keeps its lock files where the bridge keeps them.
#include <cstdio>
#include <string>

#include "clientlib/bridge/Host.h"

// Exit 0: the folder on the standard output, one line. Exit 1: no usable folder, each one
// passed over and why on the standard error. Exit 2: arguments given.
int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s\n(prints the engine's lock folder for this user)\n", argv[0]);
    return 2;
  }
  const bridge::LockFolderChoice choice = bridge::host::PrepareLockFolder();
  if (choice.Folder.empty()) {
    std::fprintf(stderr,
                 "gds32-lock-folder: no folder of the user's own for the engine's lock files; "
                 "set FIREBIRD_LOCK to one. Passed over:\n");
    for (const std::string& line : choice.PassedOver) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return 1;
  }
  std::printf("%s\n", choice.Folder.c_str());
  return 0;
}
