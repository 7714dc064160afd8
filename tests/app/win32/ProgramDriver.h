// Drives the real ibapitest.exe from another process as a user would: starts it from a folder
// beside the driver's own with a show command, finds its windows, presses its buttons, reads
// the text box and every error box's text and title, and answers the password prompt.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/win32/WindowFacts.h"

namespace programdriver {

inline constexpr const char* PasswordSetting = "DatabasePassword";
// How long the driver waits for the program before it gives up; it never measures the
// program's speed.
inline constexpr DWORD PatienceMs = 30000;

// The folder that holds the program's folders, with a trailing backslash.
inline std::string SuitesFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  folder.erase(folder.find_last_of('\\'));  // the driver's own folder
  folder.erase(folder.find_last_of('\\') + 1);
  return folder;
}

struct TopLevelSearch {
  DWORD process;
  const char* windowClass;
  HWND found = nullptr;
};

inline BOOL CALLBACK FindTopLevel(HWND window, LPARAM search) {
  auto* s = reinterpret_cast<TopLevelSearch*>(search);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == s->process && ClassOf(window) == s->windowClass &&
      (std::string(s->windowClass) != "#32770" || IsWindowVisible(window))) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// What an error box of the program showed, and what the program's windows were like under it.
struct BoxSeen {
  std::string text;
  std::string title;
  std::vector<std::string> buttons;
  bool icon = false;  // the stop icon itself is told only in the program's own process
  bool formEnabled = true;
  bool applicationEnabled = true;
};

struct PressSeen {
  std::vector<BoxSeen> boxes;
  int prompts = 0;
  bool promptMasked = true;
  bool finished = false;  // the button's handler returned
};

// One run of the program, from its folder under the suites folder.
class Program {
 public:
  Program(const std::string& folder, std::optional<WORD> showCommand,
          std::optional<std::string> password) {
    if (password.has_value()) {
      SetEnvironmentVariableA(PasswordSetting, password->c_str());
    } else {
      SetEnvironmentVariableA(PasswordSetting, nullptr);
    }
    const std::string directory = SuitesFolder() + folder;
    std::string commandLine = "\"" + directory + "\\ibapitest.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (showCommand.has_value()) {
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = *showCommand;
    }
    started_ = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              directory.c_str(), &startup, &process_) != FALSE;
    if (!started_) {
      return;
    }
    WaitForInputIdle(process_.hProcess, PatienceMs);
    form_ = WaitForTopLevel("TForm");
    application_ = WaitForTopLevel("TApplication");
    // The form's window exists before its controls do; it is shown once they all are, so a
    // test that presses a button at once does not race their creation on a loaded machine.
    if (form_ != nullptr) {
      WaitUntil([&] { return IsWindowVisible(form_) != FALSE; });
    }
  }

  ~Program() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, PatienceMs);
      }
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return started_ && form_ != nullptr && application_ != nullptr; }
  HWND Form() const { return form_; }
  HWND ApplicationWindow() const { return application_; }
  HWND Memo() const { return FindWindowExA(form_, nullptr, "Edit", nullptr); }
  HWND Button(const char* caption) const {
    return FindWindowExA(form_, nullptr, "Button", caption);
  }

  // Waits until `ready` holds or the program has ended; returns whether it holds.
  template <typename Condition>
  bool WaitUntil(Condition ready) const {
    const ULONGLONG deadline = GetTickCount64() + PatienceMs;
    while (!ready()) {
      if (GetTickCount64() > deadline || Ended()) {
        return ready();
      }
      Sleep(20);
    }
    return true;
  }

  bool Ended() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }

  // Waits for the program to end and returns its exit code, or nothing if it goes on.
  std::optional<DWORD> ExitCode() const {
    if (WaitForSingleObject(process_.hProcess, PatienceMs) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // Presses the button with `caption`. Every error box that opens is read and dismissed with
  // OK; a password prompt is answered with `password`.
  PressSeen Press(const char* caption, const std::string& password = "typed password") {
    PressSeen seen;
    HWND button = Button(caption);
    if (button == nullptr) {
      ADD_FAILURE() << "no button \"" << caption << "\"";
      return seen;
    }
    std::atomic<bool> done = false;
    // The press blocks until the handler returns, which is after every box it opens.
    std::thread presser([&] {
      SendMessageA(button, BM_CLICK, 0, 0);
      done = true;
    });
    HWND answered = nullptr;
    WaitUntil([&] {
      if (done) {
        return true;
      }
      HWND box = OpenBox();
      if (box != nullptr && box != answered && IsWindowEnabled(box)) {
        answered = box;
        Answer(box, password, seen);
      } else if (box == nullptr) {
        answered = nullptr;
      }
      return false;
    });
    if (!done) {
      ADD_FAILURE() << "the program did not come back from \"" << caption << "\"";
      TerminateProcess(process_.hProcess, 98);
    }
    presser.join();
    seen.finished = done;
    return seen;
  }

 private:
  HWND WaitForTopLevel(const char* windowClass) const {
    TopLevelSearch search{process_.dwProcessId, windowClass};
    WaitUntil([&] {
      EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
      return search.found != nullptr;
    });
    return search.found;
  }

  HWND OpenBox() const {
    TopLevelSearch search{process_.dwProcessId, "#32770"};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  void Answer(HWND box, const std::string& password, PressSeen& seen) const {
    HWND field = FindWindowExA(box, nullptr, "Edit", nullptr);
    if (field != nullptr) {
      ++seen.prompts;
      seen.promptMasked = seen.promptMasked && (GetWindowLongA(field, GWL_STYLE) & ES_PASSWORD);
      SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(password.c_str()));
      PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      return;
    }
    const MessageBoxFacts facts = ReadMessageBox(box);
    BoxSeen read;
    read.text = facts.text;
    read.title = facts.title;
    read.buttons = facts.buttons;
    read.icon = facts.icon != nullptr;
    read.formEnabled = IsWindowEnabled(form_) != FALSE;
    read.applicationEnabled = IsWindowEnabled(application_) != FALSE;
    seen.boxes.push_back(read);
    PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  }

  PROCESS_INFORMATION process_{};
  bool started_ = false;
  HWND form_ = nullptr;
  HWND application_ = nullptr;
};

inline std::string BoxTexts(const PressSeen& seen) {
  std::string texts;
  for (const BoxSeen& box : seen.boxes) {
    texts += "[" + box.text + "]";
  }
  return texts;
}

inline const char* const Attach = "Attach Database From Api";
inline const char* const Start = "Start Transaction ";
inline const char* const Info = "Get Database Info";
inline const char* const Execute = "eXecute query";

}  // namespace programdriver
