// The Win32 backend's message loop, with the keyboard navigation that a form's controls share.
#pragma once

// The layer's own names first: GDI's macros (DEFAULT_CHARSET) would otherwise take them.
#include "vcl/Graphics.h"

#include <windows.h>

namespace Vcl::Win32 {

// Handles one message taken from the queue: Tab and Shift+Tab move through a form's controls
// in Tab order, Enter presses the button that has the focus, and every other message is
// translated and dispatched.
void HandleMessage(MSG& message);

// Runs the message loop until WM_QUIT (or a failure of GetMessage), then returns.
void RunMessageLoop();

}  // namespace Vcl::Win32
