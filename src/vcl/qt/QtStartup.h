// What the Qt backend does on a POSIX system before Qt starts: it checks that a display can be
// opened, and it takes SIGINT and SIGTERM for itself.
#pragma once

#include <functional>

namespace Vcl {

// Returns when Qt's platform (QT_QPA_PLATFORM) needs no display, or when a display named by
// DISPLAY or WAYLAND_DISPLAY can be opened. Otherwise writes one line to the standard error
// stream that says so and how to run on a virtual display, and ends the process with status
// 1: Qt itself would print its plugin message and abort.
void RequireDisplay();

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread started after it
// (Qt's, and the client library's), then waits for them on a thread of its own. Must be
// called before any other thread starts. When one arrives, `endSession` is run on the main
// thread through Qt's event queue; if the process still runs 3 seconds later (the main
// thread is held in a call that does not return), it ends at once with status 128 + the
// signal's number. The signals stay blocked in this process only: a child started by fork
// gets them unblocked. Calling it again does nothing.
void TakeEndOfSessionSignals(std::function<void()> endSession);

// From here on a signal ends the process at once (status 128 + its number) instead of being
// handed to the application; called before the application object goes.
void StopEndOfSessionDelivery();

}  // namespace Vcl
