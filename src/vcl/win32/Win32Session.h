// The state that the Win32 backend's parts share: one session object for the process.
#pragma once

// The layer's own names first: GDI's macros (DEFAULT_CHARSET) would otherwise take them.
#include "vcl/Graphics.h"

#include <windows.h>

namespace Vcl::Win32 {

// What the backend knows about the process's windows beyond any one peer. There is one,
// Session(), made on first use and kept until the process ends; nothing in it owns a window.
// The application window's fields are set by the application peer's Initialize and cleared
// when that peer goes; the startup show command is read once there and taken by the main
// form the first time it is shown, and only then.
struct Session {
  // The hidden window that carries the task-bar button and owns every form; null before
  // Initialize and after the application peer has gone.
  HWND applicationWindow = nullptr;
  // The show command the process was started with.
  int startupShowCommand = SW_SHOWNORMAL;
  bool startupShowTaken = false;
  // The backend's window classes are registered once per process.
  bool classesRegistered = false;
};

// The one session of the process.
Session& TheSession();

// The module whose window classes the backend registers and whose windows it makes.
HINSTANCE Instance();

}  // namespace Vcl::Win32
