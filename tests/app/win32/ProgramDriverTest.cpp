// Drives the real ibapitest.exe from another process as a user would: starts it with a show
// command, finds its windows, presses each button, reads the text box and the error boxes'
// text and title, answers the password prompt, and closes the window the ways a user can.
#include "tests/app/win32/ProgramDriver.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace programdriver;

// The window's outer frame as designed.
const std::string DesignedPlace = "112,129 459x281";

// The window's outer frame once the window manager has placed it; the program's own thread
// takes the manager's moves.
std::string SettledPlace(HWND form) {
  return PlaceOnceSettled(form, DesignedPlace, [] {});
}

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
