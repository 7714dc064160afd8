// The Win32 backend's window classes, registered once, and the rules every top-level window of
// the program shares.
#include "vcl/win32/Win32WindowClasses.h"

#include <algorithm>

#include "vcl/win32/Win32Session.h"

namespace Vcl::Win32 {

// Sets up the window classes and the small services that the backend's windows share. The flag in
// the session makes repeated calls harmless, so each form peer can call RegisterClasses before
// making its window.
void RegisterClasses() {
  Session& session = TheSession();
  if (session.classesRegistered) {
    return;
  }
  WNDCLASSA application{};
  application.lpfnWndProc = ApplicationProc;
  application.hInstance = Instance();
  application.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
  application.lpszClassName = ApplicationClass;
  RegisterClassA(&application);

  WNDCLASSA form{};
  form.style = CS_DBLCLKS;
  form.lpfnWndProc = FormProc;
  form.hInstance = Instance();
  form.hIcon = application.hIcon;
  form.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  form.lpszClassName = FormClass;
  RegisterClassA(&form);
  session.classesRegistered = true;
}

bool HandleEndOfSession(UINT message, WPARAM wParam, LRESULT& result) {
  if (message == WM_QUERYENDSESSION) {
    result = TRUE;
    return true;
  }
  if (message == WM_ENDSESSION) {
    // FALSE means the session is not ending after all, so the program keeps running.
    if (wParam != FALSE) {
      PostQuitMessage(0);
    }
    result = 0;
    return true;
  }
  return false;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  // One extra character makes room for the terminator GetWindowTextA writes; the resize then cuts
  // the string to the characters copied, leaving it empty when there were none.
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

}  // namespace Vcl::Win32
