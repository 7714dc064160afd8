// The Win32 form peer: the form's top-level window, its font and colour, its controls' Tab
// order, its close and its minimise, which minimises the whole application.
#include "vcl/win32/Win32FormPeer.h"

#include <algorithm>

#include "vcl/Forms.h"
#include "vcl/win32/Win32ControlPeers.h"
#include "vcl/win32/Win32DpiScaling.h"
#include "vcl/win32/Win32Session.h"
#include "vcl/win32/Win32WindowClasses.h"

namespace Vcl::Win32 {
namespace {

// Runs a form's top-level window and keeps what its controls share: the font, the scale, the Tab
// order and the last focus. FormProc ties the window to its peer during creation and afterwards
// passes its messages to Handle, which answers some and leaves the rest to DefWindowProcA. Control
// peers register through AddChild and leave through RemoveChild, and Handle passes clicks only to
// windows registered that way. Calls such as Close send a message to the window, so they take the
// same path as the user's own action.
int SystemColorIndex(TColor color) {
  switch (color) {
    case TColor::clWindow:
      return COLOR_WINDOW;
    case TColor::clWindowText:
      return COLOR_WINDOWTEXT;
    case TColor::clBtnFace:
      break;
  }
  return COLOR_BTNFACE;
}

}  // namespace

// `this` travels as the creation parameter that FormProc stores on WM_NCCREATE. The classes must
// be registered first, or the window cannot be made.
Win32FormPeer::Win32FormPeer(TForm& form) : form_(form) {
  RegisterClasses();
  // Owned by the application window, a form has no task-bar button of its own.
  window_ = CreateWindowExA(0, FormClass, "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            TheSession().applicationWindow, nullptr, Instance(), this);
}

Win32FormPeer::~Win32FormPeer() {
  // The window and its child controls go before the font, because the controls use it until they
  // are destroyed.
  DestroyWindow(window_);
  if (font_ != nullptr) {
    DeleteObject(font_);
  }
}

int Win32FormPeer::Scale(int designed) const {
  // With a text height of 16, a designed 100 becomes 100 * 16 / 13, rounded to 123.
  return textHeight_ == 0 ? designed : ScaleForTextHeight(designed, textHeight_);
}

void Win32FormPeer::SetBounds(int left, int top, int width, int height) {
  // The outer size, as stored; only the controls are scaled on other screens.
  SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormPeer::SetCaption(const std::string& caption) {
  SetWindowTextA(window_, caption.c_str());
}

void Win32FormPeer::SetColor(TColor color) {
  colorIndex_ = SystemColorIndex(color);
  // The TRUE asks for an erase, and WM_ERASEBKGND then fills the window with the new colour.
  InvalidateRect(window_, nullptr, TRUE);
}

// A height of -11 at 120 pixels per inch becomes -14. The new text height affects only later calls
// to Scale: controls already placed are not moved, so the font has to be set before their bounds.
void Win32FormPeer::SetFont(const TFont& font) {
  const int pixelsPerInch = ScreenPixelsPerInch();
  HFONT created =
      CreateFontA(FontHeightForScreen(font.Height, pixelsPerInch), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                  FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                  DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
  if (created == nullptr) {
    return;  // the earlier font stays
  }
  if (font_ != nullptr) {
    DeleteObject(font_);
  }
  font_ = created;
  textHeight_ = pixelsPerInch == DesignedPixelsPerInch ? 0 : TextHeightOf(font_);
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  for (HWND child : children_) {
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
}

void Win32FormPeer::Show() {
  Session& session = TheSession();
  // Only the main form's first showing follows the process's show command; the flag is set before
  // the call, so each later Show takes the ordinary path.
  if (Application != nullptr && Application->MainForm() == &form_ && !session.startupShowTaken) {
    session.startupShowTaken = true;
    ShowWithStartupCommand();
    return;
  }
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);
  UpdateWindow(window_);
}

bool Win32FormPeer::Visible() const { return IsWindowVisible(window_) != FALSE; }

void Win32FormPeer::Close() { SendMessageA(window_, WM_CLOSE, 0, 0); }

void Win32FormPeer::AddChild(HWND child) {
  children_.push_back(child);
  // A new control goes last in Tab order until PlaceAfter moves it.
  tabOrder_.push_back(child);
  if (font_ != nullptr) {
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
}

void Win32FormPeer::RemoveChild(HWND child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), child), tabOrder_.end());
  // Forgotten here so that the next activation does not try to focus a control that is gone.
  if (lastFocus_ == child) {
    lastFocus_ = nullptr;
  }
}

void Win32FormPeer::PlaceAfter(HWND child, HWND previous) {
  // The child is taken out before `previous` is looked up, so the position found is still right at
  // the insertion. With A, B, C, placing A after C gives B, C, A; a null or unknown `previous`
  // puts the child at the front.
  tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), child), tabOrder_.end());
  auto at = std::find(tabOrder_.begin(), tabOrder_.end(), previous);
  tabOrder_.insert(at == tabOrder_.end() ? tabOrder_.begin() : at + 1, child);
  // The z-order follows, so that the system's own navigation agrees.
  SetWindowPos(child, previous == nullptr ? HWND_TOP : previous, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32FormPeer::FocusNext(HWND from, bool backwards) {
  if (tabOrder_.empty()) {
    return;
  }
  const auto n = static_cast<std::ptrdiff_t>(tabOrder_.size());
  auto found = std::find_if(tabOrder_.begin(), tabOrder_.end(),
                            [from](HWND child) { return child == from || IsChild(child, from); });
  // When `from` is not in the list, these starts make the first step land on the first control
  // going forwards, or on the last going backwards.
  std::ptrdiff_t index =
      found == tabOrder_.end() ? (backwards ? 0 : -1) : found - tabOrder_.begin();
  for (std::ptrdiff_t step = 0; step < n; ++step) {
    // Adding n before the second remainder keeps the index in range: with three controls, going
    // back from 0 gives (-1 % 3 + 3) % 3 = 2. After n steps each control has been tried once, and
    // if none qualifies the focus stays put.
    index = ((backwards ? index - 1 : index + 1) % n + n) % n;
    HWND candidate = tabOrder_[static_cast<std::size_t>(index)];
    if (IsWindowVisible(candidate) && IsWindowEnabled(candidate)) {
      SetFocus(candidate);
      return;
    }
  }
}

void Win32FormPeer::ShowWithStartupCommand() {
  HWND application = TheSession().applicationWindow;
  switch (TheSession().startupShowCommand) {
    case SW_SHOWMINNOACTIVE:
      // Minimised to the task bar: the application window is, the form waits hidden until
      // the application is restored.
      ShowWindow(application, SW_SHOWMINNOACTIVE);
      return;
    case SW_SHOWMAXIMIZED:
      // Shows the application window without activating it, so the activation is left for the
      // form.
      ShowWindow(application, SW_SHOWNA);
      ShowWindow(window_, SW_SHOWMAXIMIZED);
      break;
    default:
      ShowWindow(application, SW_SHOWNA);
      ShowWindow(window_, SW_SHOWNORMAL);
      break;
  }
  SetForegroundWindow(window_);
  UpdateWindow(window_);
}

LRESULT Win32FormPeer::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  // Checked before anything else, so the end of the session never reaches the form's close
  // handling.
  if (LRESULT result = 0; HandleEndOfSession(message, wParam, result)) {
    return result;
  }
  switch (message) {
    case WM_GETFONT:
      // A plain window keeps no font of its own; the form's is the one its controls use.
      return reinterpret_cast<LRESULT>(font_);
    case WM_SETFONT:
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window_, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(colorIndex_));
      return 1;
    }
    case WM_COMMAND:
      // BN_CLICKED is 0, which menu commands carry too; a non-null lParam tells that a control
      // sent it.
      if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
        HWND control = reinterpret_cast<HWND>(lParam);
        // ControlPeerOf casts user data blindly, so only windows in the list may reach it.
        if (std::find(children_.begin(), children_.end(), control) != children_.end()) {
          ControlPeerOf(control)->Clicked();
        }
        return 0;
      }
      break;
    case WM_CLOSE:
      // The close button, the system menu and the application's Close all end here.
      if (form_.DoClose() != TCloseAction::caNone) {
        ShowWindow(window_, SW_HIDE);
      }
      // DefWindowProcA would destroy the window here; closing only hides it, and the peer keeps it
      // until its destructor.
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) {
          lastFocus_ = focus;
        }
      } else if (lastFocus_ != nullptr && IsWindow(lastFocus_)) {
        SetFocus(lastFocus_);
      } else {
        FocusNext(nullptr, false);
      }
      // Not passed on, because the default handling would move the focus to the form's window
      // itself.
      return 0;
    case WM_SYSCOMMAND:
      // Minimising the main form minimises the application, whose window has the button.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application != nullptr &&
          Application->MainForm() == &form_) {
        ShowWindow(window_, SW_HIDE);
        ShowWindow(TheSession().applicationWindow, SW_MINIMIZE);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window_, message, wParam, lParam);
}

Win32FormPeer* FormPeerOf(HWND window) {
  return reinterpret_cast<Win32FormPeer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// WM_NCCREATE still goes on to DefWindowProcA, whose result lets the creation continue. Until
// CreateWindowExA returns, the peer's window_ is null and does not match, so messages sent during
// creation get the default handling instead of reaching a half-built peer.
LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Win32FormPeer* peer = FormPeerOf(window);
  if (peer == nullptr || peer->Window() != window) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  return peer->Handle(message, wParam, lParam);
}

}  // namespace Vcl::Win32

namespace Vcl {

std::unique_ptr<FormPeer> CreateFormPeer(TForm& form) {
  return std::make_unique<Win32::Win32FormPeer>(form);
}

}  // namespace Vcl
