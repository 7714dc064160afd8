// The Win32 application peer and its window: hidden from view, it carries the program's
// task-bar button and title, owns every form, minimises and restores for the main form, and
// opens the error box and the password prompt over the program's disabled windows.
#include <string>

#include "vcl/Forms.h"
#include "vcl/Peers.h"
#include "vcl/win32/Win32Access.h"
#include "vcl/win32/Win32MessageLoop.h"
#include "vcl/win32/Win32ModalScope.h"
#include "vcl/win32/Win32PasswordDialog.h"
#include "vcl/win32/Win32Session.h"
#include "vcl/win32/Win32WindowClasses.h"

namespace Vcl::Win32 {
namespace {

class Win32ApplicationPeer : public ApplicationPeer {
 public:
  ~Win32ApplicationPeer() override {
    if (window_ != nullptr) {
      DestroyWindow(window_);
      if (TheSession().applicationWindow == window_) {
        TheSession().applicationWindow = nullptr;
      }
    }
  }

  void Initialize() override {
    if (window_ != nullptr) {
      return;
    }
    RegisterClasses();
    Session& session = TheSession();
    session.startupShowCommand = StartupShowCommand();
    // No size, in the middle of the screen, as the application's window always is: it shows
    // nothing but its task-bar button.
    window_ = CreateWindowExA(0, ApplicationClass, "",
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                              0, 0, nullptr, nullptr, Instance(), nullptr);
    session.applicationWindow = window_;
  }

  std::string ExecutablePath() const override {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
  }

  void SetTitle(const std::string& title) override { SetWindowTextA(window_, title.c_str()); }

  void Run() override { RunMessageLoop(); }

  void Quit() override { PostQuitMessage(0); }

  void ShowErrorBox(const std::string& text, const std::string& title) override {
    ModalScope modal;
    MessageBoxA(modal.Owner(), text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_APPLMODAL);
  }

  bool QueryPassword(const std::string& caption, const std::string& prompt,
                     std::string& value) override {
    return RunPasswordDialog(caption, prompt, value);
  }

 private:
  HWND window_ = nullptr;
};

}  // namespace

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; HandleEndOfSession(message, wParam, result)) {
    return result;
  }
  TForm* mainForm = Application != nullptr ? Application->MainForm() : nullptr;
  switch (message) {
    case WM_CLOSE:
      // Close on the task-bar button closes the main form.
      if (mainForm != nullptr) {
        mainForm->Close();
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_RESTORE && mainForm != nullptr) {
        const LRESULT result = DefWindowProcA(window, message, wParam, lParam);
        HWND form = WindowOf(*mainForm);
        ShowWindow(form, SW_SHOW);
        SetForegroundWindow(form);
        return result;
      }
      break;
    case WM_ACTIVATE:
      // Activating the application activates its main form.
      if (LOWORD(wParam) != WA_INACTIVE && mainForm != nullptr) {
        HWND form = WindowOf(*mainForm);
        if (IsWindowVisible(form) && IsWindowEnabled(form)) {
          SetActiveWindow(form);
        }
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace Vcl::Win32

namespace Vcl {

HWND ApplicationWindow() { return Win32::TheSession().applicationWindow; }

int StartupShowCommand() {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL;
}

std::unique_ptr<ApplicationPeer> CreateApplicationPeer() {
  return std::make_unique<Win32::Win32ApplicationPeer>();
}

}  // namespace Vcl
