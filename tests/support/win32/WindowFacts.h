// What the Win32 tests read of a window: its text, its class, its children, a rectangle as
// text, and what a message box shows.
#pragma once

#include <string>
#include <vector>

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

// A named callback: on 32-bit Windows it must be stdcall, which no lambda is.
inline BOOL CALLBACK CollectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

// Every descendant of `parent`, in the system's order.
inline std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// "left,top widthxheight".
inline std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// The window's outer rectangle, as Describe gives it, once that is `expected` or once
// `patienceMs` have passed: the last one read. The window manager places a shown window in its
// own time, and Wine has been seen to report it for a moment where the manager's frame put it
// (1 and 20 pixels off). `pump` runs between reads: a caller that owns the window handles its
// messages there, since Wine applies the manager's moves as the window's thread takes them.
template <typename Pump>
std::string PlaceOnceSettled(HWND window, const std::string& expected, Pump pump,
                             DWORD patienceMs = 10000) {
  const ULONGLONG deadline = GetTickCount64() + patienceMs;
  for (;;) {
    pump();
    RECT outer{};
    GetWindowRect(window, &outer);
    const std::string place = Describe(outer);
    if (place == expected || GetTickCount64() > deadline) {
      return place;
    }
    Sleep(20);
  }
}

// What a message box shows, read through messages, so that another process's box reads too.
struct MessageBoxFacts {
  std::string text;
  std::string title;
  std::vector<std::string> buttons;  // the shown buttons' captions, without their "&"
  // The icon it shows, null for none. The handle belongs to the box's process: only there can
  // it be compared with a system icon.
  HICON icon = nullptr;
};

inline MessageBoxFacts ReadMessageBox(HWND box) {
  MessageBoxFacts facts;
  char text[4096] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // a message box's text has the id 0xFFFF
  facts.text = text;
  facts.title = TextOf(box);
  for (HWND child : ChildrenOf(box)) {
    const std::string name = ClassOf(child);
    if (name == "Button" && IsWindowVisible(child)) {
      std::string caption = TextOf(child);
      std::erase(caption, '&');
      facts.buttons.push_back(caption);
    } else if (name == "Static" && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
               facts.icon == nullptr) {
      facts.icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    }
  }
  return facts;
}
