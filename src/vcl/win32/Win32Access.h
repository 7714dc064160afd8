// The Win32 windows behind the window layer's objects and the backend's own rules, for checks
// that only the Win32 backend can make.
#pragma once

// The layer's own names first: GDI's macros (DEFAULT_CHARSET) would otherwise take them.
#include "vcl/Graphics.h"

#include <windows.h>

namespace Vcl {

class TControl;

// The window that shows `control` (the top-level window for a form); null for a control of
// another backend.
HWND WindowOf(const TControl& control);

// The application's own window: hidden from view (it has no size), it carries the program's
// task-bar button and title and owns every form. Null before TApplication::Initialize.
HWND ApplicationWindow();

// The show command the process was started with: STARTUPINFO's when the starter gave one,
// otherwise SW_SHOWNORMAL.
int StartupShowCommand();

// The screen's resolution, in pixels per inch.
int ScreenPixelsPerInch();

// The font height to ask for on a screen of `pixelsPerInch`, for a height designed at 96.
int FontHeightForScreen(int designedHeight, int pixelsPerInch);

// A control's position or size on a screen that is not at 96 pixels per inch: scaled by the
// ratio of the scaled font's text height to the designed one, 13.
int ScaleForTextHeight(int designed, int textHeight);

// Handles every message waiting in this thread's queue as the message loop does, then
// returns.
void ProcessPendingMessages();

}  // namespace Vcl
