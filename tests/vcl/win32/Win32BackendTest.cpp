// Checks that only the Win32 backend can make: the real windows behind the main window, their
// classes, styles, geometry, colour and font, the keyboard, the real message box, and the ways
// the message loop ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "sysutils/Exception.h"
#include "tests/support/ApplicationEnvironment.h"
#include "tests/support/win32/WindowFacts.h"
#include "vcl/Forms.h"
#include "vcl/win32/Win32Access.h"

namespace {

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// A control's position and size within its parent's client area.
RECT PlaceInParent(HWND control) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

LONG StyleOf(HWND window) { return GetWindowLongA(window, GWL_STYLE); }

// The form's outer frame as designed, at every resolution.
const std::string DesignedPlace = "112,129 459x281";

// The form's outer frame once the window manager has placed it.
std::string SettledPlace(HWND form) {
  return PlaceOnceSettled(form, DesignedPlace, Vcl::ProcessPendingMessages);
}

class Win32Backend : public testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Unit1::TForm1>();
    form_->Show();
    Vcl::ProcessPendingMessages();
  }
  void TearDown() override { form_.reset(); }

  Unit1::TForm1& form() { return *form_; }
  HWND Window(const Vcl::TControl& control) { return Vcl::WindowOf(control); }
  HWND FormWindow() { return Window(*form_); }

 private:
  std::unique_ptr<Unit1::TForm1> form_;
};

TEST_F(Win32Backend, FormIsASizeableTopLevelWindowOwnedByTheApplicationWindow) {
  HWND window = FormWindow();
  EXPECT_EQ(SettledPlace(window), DesignedPlace) << "the outer size, at the designed place";
  EXPECT_EQ(TextOf(window), "Form1");
  const LONG style = StyleOf(window);
  for (const LONG part : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
    EXPECT_EQ(style & part, part) << "style " << std::hex << style << " lacks " << part;
  }
  EXPECT_EQ(style & WS_CHILD, 0);
  EXPECT_EQ(GetWindow(window, GW_OWNER), Vcl::ApplicationWindow())
      << "an owned window has no task-bar button of its own";
  EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
}

TEST_F(Win32Backend, ApplicationWindowCarriesTheTitleAndTheTaskBarButton) {
  HWND application = Vcl::ApplicationWindow();
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(TextOf(application), "win32backend_test") << "the program's name, not \"Form1\"";
  EXPECT_EQ(GetWindow(application, GW_OWNER), nullptr) << "unowned: it has the task-bar button";
  EXPECT_EQ(GetWindowLongA(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  EXPECT_EQ(StyleOf(application) & WS_CAPTION, WS_CAPTION) << "the button shows its caption";
  RECT rect;
  GetWindowRect(application, &rect);
  EXPECT_EQ(rect.right - rect.left, 0) << "it shows nothing but its button";
  EXPECT_EQ(rect.bottom - rect.top, 0);
}

TEST_F(Win32Backend, FormIsPaintedInTheButtonFaceColour) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const COLORREF other = GetSysColor(COLOR_BTNFACE) ^ 0xFFFFFF;
  SetPixel(memory, 4, 4, other);
  ASSERT_EQ(GetPixel(memory, 4, 4), other);
  EXPECT_NE(SendMessageA(FormWindow(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0), 0);
  EXPECT_EQ(GetPixel(memory, 4, 4), GetSysColor(COLOR_BTNFACE));
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

TEST_F(Win32Backend, FormAndControlsUseMsSansSerifAtTheScreensHeight) {
  const int expectedHeight = Vcl::FontHeightForScreen(-11, Vcl::ScreenPixelsPerInch());
  std::vector<HWND> windows = {FormWindow()};
  for (Vcl::TControl* control :
       std::vector<Vcl::TControl*>{form().bAttachDb, form().bStartTransaction, form().Button1,
                                   form().Memo1, form().Button2}) {
    windows.push_back(Window(*control));
  }
  const auto formFont = reinterpret_cast<HFONT>(SendMessageA(FormWindow(), WM_GETFONT, 0, 0));
  ASSERT_NE(formFont, nullptr);
  for (HWND window : windows) {
    SCOPED_TRACE(ClassOf(window) + " \"" + TextOf(window) + "\"");
    const auto font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    EXPECT_EQ(font, formFont) << "every control uses the form's font";
    LOGFONTA description{};
    ASSERT_NE(GetObjectA(font, sizeof description, &description), 0);
    EXPECT_STREQ(description.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(description.lfHeight, expectedHeight);
    EXPECT_EQ(description.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(description.lfWeight, FW_NORMAL);
    EXPECT_FALSE(description.lfItalic || description.lfUnderline || description.lfStrikeOut);
  }
}

// On a screen that is not at 96 pixels per inch: the font by the ratio of the resolutions,
// the controls by the ratio of the scaled font's text height to 13.
struct ScaleCase {
  int designed;
  int factor;  // pixels per inch for a font height, text height for a control's measure
  int scaled;
};

TEST_F(Win32Backend, FontHeightFollowsTheScreensResolution) {
  for (const ScaleCase& c : {ScaleCase{-11, 96, -11}, ScaleCase{-11, 120, -14},
                             ScaleCase{-11, 144, -17}, ScaleCase{-11, 72, -8}}) {
    EXPECT_EQ(Vcl::FontHeightForScreen(c.designed, c.factor), c.scaled)
        << c.designed << " at " << c.factor << " pixels per inch";
  }
}

TEST_F(Win32Backend, ControlsFollowTheScaledFontsTextHeight) {
  for (const ScaleCase& c : {ScaleCase{185, 13, 185}, ScaleCase{185, 16, 228},
                             ScaleCase{25, 16, 31}, ScaleCase{8, 20, 12}, ScaleCase{89, 10, 68}}) {
    EXPECT_EQ(Vcl::ScaleForTextHeight(c.designed, c.factor), c.scaled)
        << c.designed << " with text height " << c.factor;
  }
}

struct ControlCase {
  const char* name;
  Vcl::TControl* (*control)(Unit1::TForm1&);
  const char* windowClass;
  RECT place;
  const char* caption;
};

// The controls as designed, at 96 pixels per inch.
const ControlCase DesignedControls[] = {
    {"bAttachDb",
     [](Unit1::TForm1& f) -> Vcl::TControl* { return f.bAttachDb; },
     "Button",
     {32, 8, 217, 33},
     "Attach Database From Api"},
    {"bStartTransaction",
     [](Unit1::TForm1& f) -> Vcl::TControl* { return f.bStartTransaction; },
     "Button",
     {32, 40, 217, 65},
     "Start Transaction "},
    {"Button1",
     [](Unit1::TForm1& f) -> Vcl::TControl* { return f.Button1; },
     "Button",
     {232, 8, 417, 33},
     "Get Database Info"},
    {"Memo1",
     [](Unit1::TForm1& f) -> Vcl::TControl* { return f.Memo1; },
     "Edit",
     {232, 40, 417, 129},
     "\r\n"},
    {"Button2",
     [](Unit1::TForm1& f) -> Vcl::TControl* { return f.Button2; },
     "Button",
     {32, 80, 217, 105},
     "eXecute query"},
};

TEST_F(Win32Backend, ControlsAreButtonAndEditWindowsAtTheirDesignedPlaces) {
  ASSERT_EQ(Vcl::ScreenPixelsPerInch(), 96) << "the designed places hold at 96 pixels per inch";
  for (const ControlCase& c : DesignedControls) {
    SCOPED_TRACE(c.name);
    HWND window = Window(*c.control(form()));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), FormWindow());
    EXPECT_EQ(ClassOf(window), c.windowClass);
    EXPECT_EQ(Describe(PlaceInParent(window)), Describe(c.place));
    EXPECT_EQ(TextOf(window), c.caption);
    const LONG style = StyleOf(window);
    EXPECT_NE(style & WS_TABSTOP, 0);
    EXPECT_NE(style & WS_VISIBLE, 0);
    EXPECT_NE(IsWindowEnabled(window), FALSE);
    if (std::string(c.windowClass) == "Button") {
      EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
    } else {
      EXPECT_NE(style & ES_MULTILINE, 0) << "multi-line";
      EXPECT_EQ(style & ES_AUTOHSCROLL, 0) << "long lines wrap at the width";
      EXPECT_EQ(style & (WS_VSCROLL | WS_HSCROLL), 0) << "no scroll bars";
      EXPECT_EQ(style & ES_READONLY, 0) << "the user can type in it";
    }
  }
}

TEST_F(Win32Backend, MemoWrapsLongLinesAndTakesTyping) {
  HWND memo = Window(*form().Memo1);
  form().Memo1->SetText(std::string(12, 'w') + std::string(20, ' ') + std::string(40, 'x'));
  EXPECT_GT(SendMessageA(memo, EM_GETLINECOUNT, 0, 0), 1) << "one long line shows as several";
  EXPECT_EQ(form().Memo1->Lines().Count(), 1) << "wrapping adds no line";

  form().Memo1->SetText("");
  SetFocus(memo);
  for (const char c : std::string("typed")) {
    PostMessageA(memo, WM_CHAR, static_cast<WPARAM>(c), 1);
  }
  Vcl::ProcessPendingMessages();
  EXPECT_EQ(form().Memo1->Text(), "typed");
}

TEST_F(Win32Backend, TabMovesThroughTheControlsInTabOrderAndRoundAgain) {
  const std::vector<Vcl::TControl*> order = {form().bAttachDb, form().bStartTransaction,
                                             form().Button1,   form().Memo1,
                                             form().Button2,   form().bAttachDb};
  form().Memo1->SetText("kept");
  SetFocus(Window(*order.front()));
  ASSERT_EQ(GetFocus(), Window(*order.front()));
  for (std::size_t i = 1; i < order.size(); ++i) {
    PostMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
    Vcl::ProcessPendingMessages();
    EXPECT_EQ(GetFocus(), Window(*order[i]))
        << "step " << i << ": the focus is on \"" << TextOf(GetFocus()) << "\"";
  }
  EXPECT_EQ(form().Memo1->Text(), "kept") << "Tab leaves the text box without typing into it";
}

TEST_F(Win32Backend, EnterPressesTheButtonThatHasTheFocus) {
  int clicks = 0;
  form().Button1->OnClick = [&clicks](Vcl::TObject*) { ++clicks; };
  SetFocus(Window(*form().Button1));
  PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
  Vcl::ProcessPendingMessages();
  EXPECT_EQ(clicks, 1);
}

// On a screen of 120 pixels per inch (a Wine prefix made so): the font follows the resolution,
// the controls follow the scaled font's text height, and the window keeps its stored size.
class HighResolution : public Win32Backend {};

TEST_F(HighResolution, FontAndControlsAreScaledAndTheWindowKeepsItsSize) {
  ASSERT_EQ(Vcl::ScreenPixelsPerInch(), 120)
      << "this suite runs on a screen of 120 pixels per inch";
  EXPECT_EQ(SettledPlace(FormWindow()), DesignedPlace) << "the window's own size stays as stored";

  const auto font = reinterpret_cast<HFONT>(SendMessageA(FormWindow(), WM_GETFONT, 0, 0));
  LOGFONTA description{};
  ASSERT_NE(GetObjectA(font, sizeof description, &description), 0);
  EXPECT_EQ(description.lfHeight, -14) << "-11 at 96 pixels per inch is -14 at 120";
  // Measured here again, not through the backend's own measure, so that a fault there cannot
  // also move what the controls are checked against.
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  const int textHeight = static_cast<int>(metrics.tmHeight);
  ASSERT_GT(textHeight, 13) << "the scaled font is taller than the designed one";

  const auto scaled = [textHeight](int designed) {
    return Vcl::ScaleForTextHeight(designed, textHeight);
  };
  for (const ControlCase& c : DesignedControls) {
    SCOPED_TRACE(c.name);
    const RECT& d = c.place;
    const RECT expected = {scaled(d.left), scaled(d.top), scaled(d.left) + scaled(d.right - d.left),
                           scaled(d.top) + scaled(d.bottom - d.top)};
    EXPECT_EQ(Describe(PlaceInParent(Window(*c.control(form())))), Describe(expected))
        << "with text height " << textHeight;
  }
}

// What the open error box was like, seen from inside its own message loop.
struct BoxState {
  bool seen = false;
  HWND owner = nullptr;
  bool formEnabled = true;
  bool applicationEnabled = true;
};
BoxState* boxState = nullptr;

BOOL CALLBACK FindShownBox(HWND window, LPARAM found) {
  if (ClassOf(window) == "#32770" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK InspectAndDismiss(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindShownBox, reinterpret_cast<LPARAM>(&box));
  if (box == nullptr || boxState == nullptr || boxState->seen) {
    return;
  }
  boxState->seen = true;
  boxState->owner = GetWindow(box, GW_OWNER);
  boxState->applicationEnabled = IsWindowEnabled(Vcl::ApplicationWindow()) != FALSE;
  boxState->formEnabled = boxState->owner != nullptr && IsWindowEnabled(boxState->owner) != FALSE;
  SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

TEST_F(Win32Backend, ErrorBoxIsOwnedByTheActiveWindowAndDisablesTheProgramWhileOpen) {
  SetActiveWindow(FormWindow());
  ASSERT_EQ(GetActiveWindow(), FormWindow());
  form().Button1->OnClick = [](Vcl::TObject*) { throw Exception("refused"); };
  BoxState state;
  boxState = &state;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, InspectAndDismiss);
  form().Button1->Click();
  KillTimer(nullptr, timer);
  boxState = nullptr;

  ASSERT_TRUE(state.seen) << "no message box opened";
  EXPECT_EQ(state.owner, FormWindow()) << "the box is owned by the window that was active";
  EXPECT_FALSE(state.formEnabled) << "the form takes no input under the box";
  EXPECT_FALSE(state.applicationEnabled) << "nor does the application's window";
  EXPECT_NE(IsWindowEnabled(FormWindow()), FALSE) << "after OK the form takes input again";
  EXPECT_NE(IsWindowEnabled(Vcl::ApplicationWindow()), FALSE);
  EXPECT_EQ(GetActiveWindow(), FormWindow()) << "and is the active window again";
}

// ---- The ways the message loop of the main form ends --------------------------------------

struct EndCase {
  const char* name;
  bool toApplicationWindow;  // else to the form
  UINT message;
  WPARAM wParam;
  int closes;        // how often OnClose runs
  bool formVisible;  // afterwards
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ProgramEnd : public testing::TestWithParam<EndCase> {};

struct Ending {
  HWND target;
  UINT message;
  WPARAM wParam;
  bool quitRequested = false;
};
Ending* ending = nullptr;

void CALLBACK SendEnding(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (ending->message == WM_ENDSESSION) {
    EXPECT_EQ(SendMessageA(ending->target, WM_QUERYENDSESSION, 0, 0), TRUE)
        << "the program agrees to the end of the session";
  }
  SendMessageA(ending->target, ending->message, ending->wParam, 0);
  MSG quit;
  ending->quitRequested = PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
  if (!ending->quitRequested) {
    PostQuitMessage(0);  // ends the loop all the same, so that the test can report
  }
}

TEST_P(ProgramEnd, StopsTheLoop) {
  const EndCase& c = GetParam();
  if (Vcl::Application->MainForm() == nullptr) {
    Vcl::Application->CreateForm(Unit1::Form1);
  }
  int closes = 0;
  Unit1::Form1->OnClose = [&closes](Vcl::TObject*, Vcl::TCloseAction&) { ++closes; };
  HWND form = Vcl::WindowOf(*Unit1::Form1);
  Ending end{c.toApplicationWindow ? Vcl::ApplicationWindow() : form, c.message, c.wParam};
  ending = &end;
  SetTimer(nullptr, 0, 0, SendEnding);
  Vcl::Application->Run();
  ending = nullptr;

  EXPECT_TRUE(end.quitRequested) << "the message loop was not asked to stop";
  EXPECT_EQ(closes, c.closes);
  EXPECT_EQ(IsWindowVisible(form) != FALSE, c.formVisible);
  EXPECT_NE(IsWindowVisible(Vcl::ApplicationWindow()), FALSE)
      << "the application's window, with the task-bar button, was shown with the main form";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramEnd,
    testing::Values(EndCase{"CloseOnTheTaskBarButton", true, WM_SYSCOMMAND, SC_CLOSE, 1, false},
                    EndCase{"CloseButtonOrSystemMenu", false, WM_SYSCOMMAND, SC_CLOSE, 1, false},
                    EndCase{"EndOfSession", true, WM_ENDSESSION, TRUE, 0, true},
                    EndCase{"EndOfSessionToTheForm", false, WM_ENDSESSION, TRUE, 0, true}),
    [](const testing::TestParamInfo<EndCase>& p) { return p.param.name; });

}  // namespace
