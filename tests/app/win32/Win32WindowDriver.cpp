// The window driver on the Win32 backend: buttons pressed with BM_CLICK, and modal boxes found
// among the thread's windows and answered from a timer that their own message loops run.
#include <functional>
#include <string>
#include <vector>

#include "Win32Access.h"
#include "WindowDriver.h"
#include "WindowFacts.h"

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

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&children));
  return children;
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
  for (HWND child : Children(box)) {
    if (ClassOf(child) == "Edit") {
      return child;
    }
  }
  return nullptr;
}

std::string WithoutAmpersands(std::string text) {
  std::erase(text, '&');
  return text;
}

ErrorBoxSeen ReadErrorBox(HWND box) {
  ErrorBoxSeen seen;
  char text[4096] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // a message box's text has the id 0xFFFF
  seen.text = text;
  seen.title = TextOf(box);
  const HICON stop = LoadIconA(nullptr, MAKEINTRESOURCEA(32513));  // IDI_HAND
  for (HWND child : Children(box)) {
    const std::string name = ClassOf(child);
    if (name == "Button" && IsWindowVisible(child)) {
      seen.buttons.push_back(WithoutAmpersands(TextOf(child)));
    } else if (name == "Static" && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      seen.errorIcon =
          seen.errorIcon || reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0)) == stop;
    }
  }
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
