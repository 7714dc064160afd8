// A library whose start-up code never returns: its constructor waits for good, so the loader
// never hands it back.
#include <unistd.h>

namespace {

[[gnu::constructor]] void WaitForGood() {
  for (;;) {
    pause();
  }
}

}  // namespace
