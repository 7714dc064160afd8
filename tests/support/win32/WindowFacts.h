// What the Win32 tests read of a window: its text, its class and a rectangle, as text.
#pragma once

#include <string>

#include <windows.h>

// Asked of the window itself (WM_GETTEXT), which also reads another process's controls, where
// GetWindowTextA does not ask them. At most 4095 bytes.
inline std::string TextOf(HWND window) {
  char text[4096] = {};
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

inline std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// "left,top widthxheight".
inline std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}
