// The window driver on the Win32 backend: buttons pressed with BM_CLICK, and modal boxes found
// among the thread's windows and answered from a timer that their own message loops run.
#include <functional>
#include <string>
#include <vector>

#include "tests/app/WindowDriver.h"
#include "tests/support/win32/WindowFacts.h"
#include "vcl/win32/Win32Access.h"

namespace {

BOOL CALLBACK Collect(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::vector<HWND> ThreadWindows() {
  std::vector<HWND> windows;
  EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// The open modal box of this thread (the system's dialog class), or null.
HWND OpenBox() {
  for (HWND window : ThreadWindows()) {
    if (ClassOf(window) == "#32770" && IsWindowVisible(window)) {
      return window;
    }
  }
  return nullptr;
}

HWND PasswordField(HWND box) {
  for (HWND child : ChildrenOf(box)) {
    if (ClassOf(child) == "Edit") {
      return child;
    }
  }
  return nullptr;
}

ErrorBoxSeen ReadErrorBox(HWND box) {
  const MessageBoxFacts facts = ReadMessageBox(box);
  ErrorBoxSeen seen;
  seen.text = facts.text;
  seen.title = facts.title;
  seen.buttons = facts.buttons;
  // In the box's own process its icon can be told apart: the stop icon is a shared one.
  seen.errorIcon = facts.icon != nullptr &&
                   facts.icon == LoadIconA(nullptr, MAKEINTRESOURCEA(32513));  // IDI_HAND
  // Application-modal: every other shown window of the program takes no input.
  seen.applicationModal = true;
  for (HWND window : ThreadWindows()) {
    if (window != box && IsWindowEnabled(window) &&
        (IsWindowVisible(window) || window == Vcl::ApplicationWindow())) {
      seen.applicationModal = false;
    }
  }
  return seen;
}

struct Answering {
  PressOutcome* outcome;
  const std::optional<std::string>* password;
};
Answering* answering = nullptr;

void CALLBACK Answer(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = OpenBox();
  if (box == nullptr || answering == nullptr) {
    return;
  }
  if (HWND field = PasswordField(box)) {
    PressOutcome& outcome = *answering->outcome;
    ++outcome.passwordPrompts;
    outcome.promptMasked =
        outcome.promptMasked && (GetWindowLongA(field, GWL_STYLE) & ES_PASSWORD) != 0;
    if (answering->password->has_value()) {
      SetWindowTextA(field, (*answering->password)->c_str());
      SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    } else {
      SendMessageA(GetDlgItem(box, IDCANCEL), BM_CLICK, 0, 0);
    }
    return;
  }
  answering->outcome->errorBoxes.push_back(ReadErrorBox(box));
  SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

std::function<void()>* pendingScript = nullptr;

void CALLBACK RunScript(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (pendingScript != nullptr) {
    std::function<void()> script = *pendingScript;
    pendingScript = nullptr;
    script();
  }
}

}  // namespace

PressOutcome Press(Vcl::TButton& button, const std::optional<std::string>& password) {
  PressOutcome outcome;
  Answering context{&outcome, &password};
  answering = &context;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, Answer);
  SendMessageA(Vcl::WindowOf(button), BM_CLICK, 0, 0);
  KillTimer(nullptr, timer);
  answering = nullptr;
  Vcl::ProcessPendingMessages();
  return outcome;
}

void RunApplicationWith(const std::function<void()>& script) {
  std::function<void()> copy = script;
  pendingScript = &copy;
  SetTimer(nullptr, 0, 0, RunScript);
  Vcl::Application->Run();
  pendingScript = nullptr;
}

// What the close button and the system menu's Close send.
void CloseByUser(Vcl::TForm& form) {
  SendMessageA(Vcl::WindowOf(form), WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool IsUsable(const Vcl::TForm& form) {
  HWND window = Vcl::WindowOf(form);
  return IsWindowVisible(window) && IsWindowEnabled(window) && OpenBox() == nullptr;
}
