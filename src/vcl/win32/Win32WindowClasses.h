// The Win32 backend's window classes and what every top-level window of the program shares.
#pragma once

#include <string>

// The layer's own names first: GDI's macros (DEFAULT_CHARSET) would otherwise take them.
#include "vcl/Graphics.h"

#include <windows.h>

namespace Vcl::Win32 {

constexpr const char* ApplicationClass = "TApplication";
constexpr const char* FormClass = "TForm";

// Registers the application's and the forms' window classes, once per process. A failed
// registration shows only when a window of the class is made (it is then null).
void RegisterClasses();

// The window procedures of the two classes.
LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The end of the session, told to every top-level window: the program agrees to it, and when
// it comes the message loop stops without closing any form, so no OnClose runs. Returns true,
// with the message's result, for these two messages.
bool HandleEndOfSession(UINT message, WPARAM wParam, LRESULT& result);

// The window's own text, read in this process.
std::string WindowText(HWND window);

}  // namespace Vcl::Win32
