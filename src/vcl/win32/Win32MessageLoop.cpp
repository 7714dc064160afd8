// The Win32 backend's message loop: Tab and Shift+Tab move through a form's controls in Tab
// order and Enter presses the focused button, ahead of the usual translate and dispatch.
#include "vcl/win32/Win32MessageLoop.h"

#include <cstring>

#include "vcl/win32/Win32Access.h"
#include "vcl/win32/Win32FormPeer.h"
#include "vcl/win32/Win32WindowClasses.h"

namespace Vcl::Win32 {
namespace {

// Tab and Shift+Tab move through a form's controls in Tab order; Enter presses the button
// that has the focus. Returns true when the message was one of these and has been handled.
bool HandleNavigationKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || (GetKeyState(VK_CONTROL) & 0x8000) != 0 ||
      (GetKeyState(VK_MENU) & 0x8000) != 0) {
    return false;
  }
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  if (root == nullptr || root == message.hwnd) {
    return false;
  }
  char className[16] = {};
  GetClassNameA(root, className, sizeof className);
  if (std::strcmp(className, FormClass) != 0) {
    return false;
  }
  Win32FormPeer* form = FormPeerOf(root);
  if (message.wParam == VK_TAB) {
    form->FocusNext(message.hwnd, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
    return true;
  }
  if (message.wParam == VK_RETURN) {
    GetClassNameA(message.hwnd, className, sizeof className);
    if (_stricmp(className, "BUTTON") == 0) {
      SendMessageA(message.hwnd, BM_CLICK, 0, 0);
      return true;
    }
  }
  return false;
}

}  // namespace

void HandleMessage(MSG& message) {
  if (!HandleNavigationKey(message)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void RunMessageLoop() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    HandleMessage(message);
  }
}

}  // namespace Vcl::Win32

namespace Vcl {

void ProcessPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    Win32::HandleMessage(message);
  }
}

}  // namespace Vcl
