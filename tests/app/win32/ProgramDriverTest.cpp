// Drives the real ibapitest.exe from another process as a user would: starts it with a show
// command, finds its windows, presses each button, reads the text box and the error boxes'
// text and title, answers the password prompt, and closes the window the ways a user can.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/win32/WindowFacts.h"

namespace {

constexpr const char* PasswordSetting = "DatabasePassword";
// How long the driver waits for the program before it gives up; it never measures the
// program's speed.
constexpr DWORD PatienceMs = 30000;

// The window's outer frame as designed.
const std::string DesignedPlace = "112,129 459x281";

// The window's outer frame once the window manager has placed it; the program's own thread
// takes the manager's moves.
std::string SettledPlace(HWND form) {
  return PlaceOnceSettled(form, DesignedPlace, [] {});
}

// The folder that holds the program's folders, with a trailing backslash.
std::string SuitesFolder() {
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

BOOL CALLBACK FindTopLevel(HWND window, LPARAM search) {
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

std::string BoxTexts(const PressSeen& seen) {
  std::string texts;
  for (const BoxSeen& box : seen.boxes) {
    texts += "[" + box.text + "]";
  }
  return texts;
}

const char* const Attach = "Attach Database From Api";
const char* const Start = "Start Transaction ";
const char* const Info = "Get Database Info";
const char* const Execute = "eXecute query";

TEST(Program, ShowsItsWindowRunsEveryCommandAndEndsByItsCloseButton) {
  Program program("program.complete", std::nullopt, "driver password");
  ASSERT_TRUE(program.Started()) << "the program's windows did not appear";
  ASSERT_TRUE(program.WaitUntil([&] { return IsWindowVisible(program.Form()) != FALSE; }));
  EXPECT_EQ(SettledPlace(program.Form()), DesignedPlace);
  EXPECT_EQ(TextOf(program.Form()), "Form1");
  EXPECT_EQ(TextOf(program.ApplicationWindow()), "ibapitest") << "the task-bar button's title";
  EXPECT_EQ(GetWindow(program.Form(), GW_OWNER), program.ApplicationWindow());
  EXPECT_EQ(TextOf(program.Memo()), "\r\n") << "one empty line at start";

  for (const char* caption : {Attach, Start, Execute, Info}) {
    const PressSeen seen = program.Press(caption);
    EXPECT_TRUE(seen.finished) << caption;
    EXPECT_TRUE(seen.boxes.empty()) << caption << ": " << BoxTexts(seen);
    EXPECT_EQ(seen.prompts, 0) << "the setting supplies the password";
  }
  EXPECT_EQ(TextOf(program.Memo()), "Version:SI-V1.0 Stand-in\r\nSite:stand-in\r\n");

  // Minimising the window minimises the application, whose window has the task-bar button;
  // restoring that brings the window back.
  PostMessageA(program.Form(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(program.WaitUntil(
      [&] { return IsIconic(program.ApplicationWindow()) && !IsWindowVisible(program.Form()); }));
  PostMessageA(program.ApplicationWindow(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(program.WaitUntil([&] { return IsWindowVisible(program.Form()) != FALSE; }));

  PostMessageA(program.Form(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(program.ExitCode(), std::optional<DWORD>(0)) << "closing the window ends the program";
}

TEST(Program, ShowsTheLibrarysFailureInAnErrorBoxAndEndsByTheTaskBarsClose) {
  Program program("program.no_free", std::nullopt, "driver password");
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitUntil([&] { return IsWindowVisible(program.Form()) != FALSE; }));
  SetForegroundWindow(program.Form());
  ASSERT_TRUE(program.WaitUntil([&] { return GetForegroundWindow() == program.Form(); }));

  const PressSeen attach = program.Press(Attach);
  ASSERT_EQ(attach.boxes.size(), 1u) << BoxTexts(attach);
  const BoxSeen& box = attach.boxes.front();
  EXPECT_EQ(box.text, "Failed to lookup isc_free.");
  EXPECT_EQ(box.title, "ibapitest");
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(box.icon);
  EXPECT_FALSE(box.formEnabled) << "the window takes no input under the box";
  EXPECT_FALSE(box.applicationEnabled) << "nor does the task-bar button's window";
  EXPECT_NE(IsWindowEnabled(program.Form()), FALSE) << "after OK the window takes input again";
  EXPECT_TRUE(program.WaitUntil([&] { return GetForegroundWindow() == program.Form(); }))
      << "and is the active window again";

  const PressSeen info = program.Press(Info);
  ASSERT_EQ(info.boxes.size(), 1u) << BoxTexts(info);
  EXPECT_EQ(info.boxes.front().text,
            "The client library is not loaded. \"Attach Database From Api\" loads it.");
  EXPECT_EQ(TextOf(program.Memo()), "\r\n") << "the failed command changed nothing";

  // Close on the task-bar button is a close command to the application's window.
  PostMessageA(program.ApplicationWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(program.ExitCode(), std::optional<DWORD>(0));
}

TEST(Program, ReportsAMissingLibraryAndStopsAtTheEndOfTheSession) {
  Program program("program.none", std::nullopt, "driver password");
  ASSERT_TRUE(program.Started());
  const PressSeen attach = program.Press(Attach);
  ASSERT_EQ(attach.boxes.size(), 1u) << BoxTexts(attach);
  EXPECT_EQ(attach.boxes.front().text, "Unable to load gds32.dll.");
  EXPECT_NE(IsWindowVisible(program.Form()), FALSE) << "the window stays open";

  EXPECT_EQ(SendMessageA(program.ApplicationWindow(), WM_QUERYENDSESSION, 0, 0), TRUE);
  PostMessageA(program.ApplicationWindow(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(program.ExitCode(), std::optional<DWORD>(0)) << "the end of the session ends it";
}

TEST(Program, AsksForThePasswordWhenTheSettingIsAbsent) {
  Program program("program.complete", std::nullopt, std::nullopt);
  ASSERT_TRUE(program.Started());
  const PressSeen attach = program.Press(Attach);
  EXPECT_EQ(attach.prompts, 1);
  EXPECT_TRUE(attach.promptMasked) << "the field shows no typed character";
  EXPECT_TRUE(attach.boxes.empty()) << BoxTexts(attach);
  const PressSeen info = program.Press(Info);
  EXPECT_TRUE(info.boxes.empty()) << "the attach succeeded: " << BoxTexts(info);
  EXPECT_EQ(TextOf(program.Memo()), "Version:SI-V1.0 Stand-in\r\nSite:stand-in\r\n");
}

// The show command the program is started with.
struct ShowCase {
  const char* name;
  std::optional<WORD> command;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class ShowCommand : public testing::TestWithParam<ShowCase> {};

TEST_P(ShowCommand, PlacesTheWindow) {
  const ShowCase& c = GetParam();
  Program program("program.complete", c.command, "driver password");
  ASSERT_TRUE(program.Started());
  HWND form = program.Form();
  HWND application = program.ApplicationWindow();
  if (c.command == SW_SHOWMINNOACTIVE) {
    EXPECT_TRUE(program.WaitUntil([&] { return IsIconic(application) != FALSE; }))
        << "the application is minimised to the task bar";
    EXPECT_EQ(IsWindowVisible(form), FALSE) << "the window waits hidden";
    PostMessageA(application, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(program.WaitUntil([&] { return IsWindowVisible(form) != FALSE; }))
        << "restoring the application shows the window";
    EXPECT_EQ(IsZoomed(form), FALSE);
    return;
  }
  ASSERT_TRUE(program.WaitUntil([&] { return IsWindowVisible(form) != FALSE; }));
  if (c.command == SW_SHOWMAXIMIZED) {
    EXPECT_TRUE(program.WaitUntil([&] { return IsZoomed(form) != FALSE; }));
  } else {
    EXPECT_EQ(IsZoomed(form), FALSE);
    EXPECT_EQ(IsIconic(form), FALSE);
    EXPECT_EQ(SettledPlace(form), DesignedPlace) << "the designed place and size";
  }
}

INSTANTIATE_TEST_SUITE_P(Start, ShowCommand,
                         testing::Values(ShowCase{"Maximized", WORD{SW_SHOWMAXIMIZED}},
                                         ShowCase{"MinimizedNotActive", WORD{SW_SHOWMINNOACTIVE}},
                                         ShowCase{"Normal", WORD{SW_SHOWNORMAL}},
                                         ShowCase{"NoneGiven", std::nullopt}),
                         [](const testing::TestParamInfo<ShowCase>& p) { return p.param.name; });

}  // namespace
