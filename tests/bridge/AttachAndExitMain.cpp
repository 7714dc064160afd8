// bridge-attach-and-exit: a client that attaches once through the gds32.dll that the loader
// finds, prints what the attach answered, and returns from main, so that a test can see the
// process end (the client library's exit handler runs then).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "sysutils/Exception.h"

// Usage: bridge-attach-and-exit <database name>, SYSDBA's password in BRIDGE_TEST_PASSWORD (not
// on the command line, where other users could read it). Prints "attached" or the raised
// text on the standard output; exits 0 either way, 2 on wrong use.
int main(int argc, char** argv) {
  const char* password = std::getenv("BRIDGE_TEST_PASSWORD");
  if (argc != 2 || password == nullptr) {
    std::fprintf(stderr, "usage: BRIDGE_TEST_PASSWORD=... %s <database name>\n", argv[0]);
    return 2;
  }
  try {
    ibprocs::LoadClientLibrary();
    dbroutines::AttachDatabase(argv[1], "SYSDBA", password);
    std::printf("attached\n");
  } catch (const Exception& error) {
    std::printf("%s\n", error.Message().c_str());
  }
  std::fflush(stdout);
  return 0;
}
