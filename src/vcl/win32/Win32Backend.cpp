// The Win32 backend of the window layer: a hidden application window that carries the task-bar
// button, top-level forms with BUTTON and EDIT controls, MessageBoxA for errors, a password
// dialog, and the message loop with its Tab and Enter keys.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Forms.h"
#include "Peers.h"
#include "StdCtrls.h"
#include "Win32Access.h"

namespace Vcl {
namespace {

constexpr const char* ApplicationClass = "TApplication";
// HandleNavigationKey compares a root window's class with this name before it reads the peer from
// the window, so FormProc must stay the only procedure registered under it.
constexpr const char* FormClass = "TForm";
// The text height of the designed font at 96 pixels per inch.
constexpr int DesignedTextHeight = 13;
// At this resolution the text height is left at 0 and control positions pass through unscaled.
constexpr int DesignedPixelsPerInch = 96;

// The handle of the running executable, under which both classes are registered and every window
// here is created.
HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Set by the application peer's Initialize and cleared by its destructor. Forms take it as their
// owner when they are created, so a form made while it is null has no owner.
HWND applicationWindow = nullptr;
int startupShowCommand = SW_SHOWNORMAL;
// The main form takes the startup show command the first time it is shown, and only then.
bool startupShowTaken = false;

// The buffer has one byte more than the reported length for the terminator: for a length of 5 it
// holds 6, 5 are copied and the string is cut back to 5. The reported length may exceed what is
// copied, so the final size comes from the copy. A failed call gives an empty string.
std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

// Gives a system colour index, not a colour, so the current system colour is looked up at each
// erase. The button face also serves any value without a case of its own.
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

// Declared ahead because RegisterClasses needs the addresses of both procedures, whose bodies
// depend on the classes defined further down.
LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Called from both the application peer and each form peer, so the classes exist whichever comes
// first; the static flag makes later calls do nothing. Neither class has a background brush, which
// leaves a form's background to its WM_ERASEBKGND handler.
void RegisterClasses() {
  static bool registered = false;
  if (registered) {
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
  registered = true;
}

// The end of the session, told to every top-level window: the program agrees to it, and when
// it comes the message loop stops without closing any form, so no OnClose runs. Returns true,
// with the message's result, for these two messages.
bool HandleEndOfSession(UINT message, WPARAM wParam, LRESULT& result) {
  if (message == WM_QUERYENDSESSION) {
    result = TRUE;
    return true;
  }
  if (message == WM_ENDSESSION) {
    // A zero wParam means that the session goes on after all, so the loop must keep running.
    if (wParam != FALSE) {
      PostQuitMessage(0);
    }
    result = 0;
    return true;
  }
  return false;
}

class Win32ControlPeer;

// ---- Form --------------------------------------------------------------------------------

class Win32FormPeer : public FormPeer {
 public:
  // Passes itself as the creation parameter, which FormProc stores in the window's user data.
  // Until CreateWindowExA returns, window_ is still null, and FormProc leaves the messages sent
  // during creation to the default procedure.
  explicit Win32FormPeer(TForm& form) : form_(form) {
    RegisterClasses();
    // Owned by the application window, a form has no task-bar button of its own.
    window_ = CreateWindowExA(0, FormClass, "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              applicationWindow, nullptr, Instance(), this);
  }
  // The window goes first, because messages sent while it is destroyed still reach this object and
  // its controls may still use the font.
  ~Win32FormPeer() override {
    DestroyWindow(window_);
    if (font_ != nullptr) {
      DeleteObject(font_);
    }
  }

  HWND Window() const { return window_; }
  HFONT Font() const { return font_; }
  TForm& Form() const { return form_; }

  // Uses the text height known at the time of the call. A control placed before SetFont therefore
  // keeps its earlier pixels until its bounds are set again.
  int Scale(int designed) const {
    return textHeight_ == 0 ? designed : ScaleForTextHeight(designed, textHeight_);
  }

  void SetBounds(int left, int top, int width, int height) override {
    // The outer size, as stored; only the controls are scaled on other screens.
    SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A form is no entry in a Tab order, so there is nothing to move.
  void PlaceInTabOrderAfter(ControlPeer*) override {}

  void SetCaption(const std::string& caption) override { SetWindowTextA(window_, caption.c_str()); }

  // Asks for an erase with the repaint; the WM_ERASEBKGND handler then fills the client area with
  // the new colour.
  void SetColor(TColor color) override {
    colorIndex_ = SystemColorIndex(color);
    InvalidateRect(window_, nullptr, TRUE);
  }

  // Creates the new font before giving up the old one, then records the text height that Scale
  // needs and passes the font to every control. Controls added later get it from AddChild.
  void SetFont(const TFont& font) override {
    const int pixelsPerInch = ScreenPixelsPerInch();
    HFONT created =
        CreateFontA(FontHeightForScreen(font.Height, pixelsPerInch), 0, 0, 0, FW_NORMAL, FALSE,
                    FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
    if (created == nullptr) {
      return;  // the earlier font stays
    }
    if (font_ != nullptr) {
      DeleteObject(font_);
    }
    font_ = created;
    // The height is measured from the font the system really chose, which may differ from the one
    // asked for.
    textHeight_ = pixelsPerInch == DesignedPixelsPerInch ? 0 : TextHeight(font_);
    SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    for (HWND child : children_) {
      SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
  }

  // The main form's first call goes through the startup command; every other call shows the
  // window, brings it to the front and paints it at once.
  void Show() override {
    if (Application != nullptr && Application->MainForm() == &form_ && !startupShowTaken) {
      startupShowTaken = true;
      ShowWithStartupCommand();
      return;
    }
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    UpdateWindow(window_);
  }

  bool Visible() const override { return IsWindowVisible(window_) != FALSE; }

  // Sent, not posted: the form's DoClose has run, and the window is hidden if it agreed, before
  // this returns.
  void Close() override { SendMessageA(window_, WM_CLOSE, 0, 0); }

  // The controls, in the order they were made and in Tab order.
  void AddChild(HWND child) {
    // children_ keeps the order of creation and tells which windows are this form's controls;
    // tabOrder_ holds the same windows but is rearranged by PlaceAfter.
    children_.push_back(child);
    tabOrder_.push_back(child);
    if (font_ != nullptr) {
      SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
  }
  void RemoveChild(HWND child) {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), child), tabOrder_.end());
    // A destroyed window's handle may be reused by the system, so it must not be kept for the next
    // activation.
    if (lastFocus_ == child) {
      lastFocus_ = nullptr;
    }
  }
  // The child is taken out before the search, so the position found is right for the shortened
  // list: with A, B, C, placing A after C first leaves B, C and then gives B, C, A. A null or
  // unknown `previous` puts the child first.
  void PlaceAfter(HWND child, HWND previous) {
    tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), child), tabOrder_.end());
    auto at = std::find(tabOrder_.begin(), tabOrder_.end(), previous);
    tabOrder_.insert(at == tabOrder_.end() ? tabOrder_.begin() : at + 1, child);
    // The z-order follows, so that the system's own navigation agrees.
    SetWindowPos(child, previous == nullptr ? HWND_TOP : previous, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // Moves the focus from the control that holds it to the next one in Tab order (the
  // previous one when `backwards`), skipping hidden and disabled controls.
  void FocusNext(HWND from, bool backwards) {
    // Without this check the modulo below would divide by zero.
    if (tabOrder_.empty()) {
      return;
    }
    const auto n = static_cast<std::ptrdiff_t>(tabOrder_.size());
    // The focus may be in a window inside a control, which counts as that control. A null `from`
    // matches nothing.
    auto found = std::find_if(tabOrder_.begin(), tabOrder_.end(),
                              [from](HWND child) { return child == from || IsChild(child, from); });
    std::ptrdiff_t index =
        found == tabOrder_.end() ? (backwards ? 0 : -1) : found - tabOrder_.begin();
    // Each control is tried at most once, so the loop ends even when none can take the focus. The
    // added n keeps the index from going negative: with three controls, going backwards from 0
    // gives (-1 % 3 + 3) % 3 = 2, the last one. When `from` is not in the list, the start values
    // -1 and 0 make the first candidate the first control forwards and the last one backwards.
    for (std::ptrdiff_t step = 0; step < n; ++step) {
      index = ((backwards ? index - 1 : index + 1) % n + n) % n;
      HWND candidate = tabOrder_[static_cast<std::size_t>(index)];
      if (IsWindowVisible(candidate) && IsWindowEnabled(candidate)) {
        SetFocus(candidate);
        return;
      }
    }
  }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // Measures on the screen's device context. The previous font is selected back before the
  // release, since a font still selected into a context cannot be deleted properly.
  static int TextHeight(HFONT font) {
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(screen, &metrics);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return static_cast<int>(metrics.tmHeight);
  }

  // The application window is shown without activation so that the activation goes to the form.
  // Commands without a case of their own, SW_HIDE among them, show the form normally.
  void ShowWithStartupCommand() {
    switch (startupShowCommand) {
      case SW_SHOWMINNOACTIVE:
        // Minimised to the task bar: the application window is, the form waits hidden until
        // the application is restored.
        ShowWindow(applicationWindow, SW_SHOWMINNOACTIVE);
        // Returns before the calls below, which would bring a program started minimised to the
        // front.
        return;
      case SW_SHOWMAXIMIZED:
        ShowWindow(applicationWindow, SW_SHOWNA);
        ShowWindow(window_, SW_SHOWMAXIMIZED);
        break;
      default:
        ShowWindow(applicationWindow, SW_SHOWNA);
        ShowWindow(window_, SW_SHOWNORMAL);
        break;
    }
    SetForegroundWindow(window_);
    UpdateWindow(window_);
  }

  TForm& form_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int colorIndex_ = COLOR_BTNFACE;
  int textHeight_ = 0;  // 0: at 96 pixels per inch nothing is scaled
  std::vector<HWND> children_;
  std::vector<HWND> tabOrder_;
  // The control that had the focus when the form was last deactivated; the next activation gives
  // it back.
  HWND lastFocus_ = nullptr;
};

// Valid only for windows of FormClass: a control's user data holds a pointer of another type. Null
// until WM_NCCREATE has been handled.
Win32FormPeer* FormPeerOf(HWND window) {
  return reinterpret_cast<Win32FormPeer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Win32FormPeer* peer = FormPeerOf(window);
  // Covers messages that arrive before WM_NCCREATE, when there is no peer, and the rest of the
  // creation, when the peer does not know its window yet.
  if (peer == nullptr || peer->Window() != window) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  return peer->Handle(message, wParam, lParam);
}

// ---- Controls ----------------------------------------------------------------------------

// What a control's window carries in its user data: the peer, which knows its layer object.
class Win32ControlPeer {
 public:
  // The owner's peer must already exist and be a Win32FormPeer, as the cast is unchecked. The
  // window starts with no size and becomes visible in effect once SetBounds places it.
  Win32ControlPeer(TForm& owner, const char* windowClass, DWORD style, DWORD extendedStyle)
      : form_(static_cast<Win32FormPeer&>(owner.Peer())) {
    window_ = CreateWindowExA(extendedStyle, windowClass, "", WS_CHILD | WS_VISIBLE | style, 0, 0,
                              0, 0, form_.Window(), nullptr, Instance(), nullptr);
    // Stored as a Win32ControlPeer pointer. The derived peers have two bases, so this address can
    // differ from that of the whole object, and ControlPeerOf must cast back to exactly this type.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    form_.AddChild(window_);
  }
  // The form peer must outlive its controls, because it is told of the removal here. Removing the
  // window first means that notifications sent during its destruction no longer find it among the
  // form's children.
  virtual ~Win32ControlPeer() {
    form_.RemoveChild(window_);
    DestroyWindow(window_);
  }
  // The window's user data points at this very object, so a copy would have a window that reports
  // to another peer.
  Win32ControlPeer(const Win32ControlPeer&) = delete;
  Win32ControlPeer& operator=(const Win32ControlPeer&) = delete;

  HWND Window() const { return window_; }

  // Pressed buttons report here; other controls ignore it.
  virtual void Clicked() {}

 protected:
  // Bounds come in as designed at 96 pixels per inch, and each of the four values is scaled by
  // itself.
  void Place(int left, int top, int width, int height) {
    MoveWindow(window_, form_.Scale(left), form_.Scale(top), form_.Scale(width),
               form_.Scale(height), TRUE);
  }
  void PlaceAfterPeer(ControlPeer* previous);

  Win32FormPeer& form_;
  HWND window_ = nullptr;
};

Win32ControlPeer* ControlPeerOf(HWND window) {
  return reinterpret_cast<Win32ControlPeer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

class Win32ButtonPeer : public ButtonPeer, public Win32ControlPeer {
 public:
  Win32ButtonPeer(TButton& button, TForm& owner)
      : Win32ControlPeer(owner, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0), button_(button) {}

  void SetBounds(int left, int top, int width, int height) override {
    Place(left, top, width, height);
  }
  void PlaceInTabOrderAfter(ControlPeer* previous) override { PlaceAfterPeer(previous); }
  void SetCaption(const std::string& caption) override { SetWindowTextA(window_, caption.c_str()); }
  // Takes the same path as a mouse click: the button sends WM_COMMAND to the form, whose Handle
  // finds this peer and calls Clicked, which runs DoClick.
  void Click() override { SendMessageA(window_, BM_CLICK, 0, 0); }

  void Clicked() override { button_.DoClick(); }

 private:
  TButton& button_;
};

// Multi-line, wrapping at its width (no ES_AUTOHSCROLL), no scroll bars, Enter starts a line.
class Win32MemoPeer : public MemoPeer, public Win32ControlPeer {
 public:
  Win32MemoPeer(TMemo&, TForm& owner)
      : Win32ControlPeer(owner, "EDIT", WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                         WS_EX_CLIENTEDGE) {}

  void SetBounds(int left, int top, int width, int height) override {
    Place(left, top, width, height);
  }
  void PlaceInTabOrderAfter(ControlPeer* previous) override { PlaceAfterPeer(previous); }

  // The edit control separates lines with "\r\n" while the layer uses "\n", so "a\r\nb" is
  // returned as "a\nb".
  std::string Text() const override {
    std::string text;
    for (const char c : WindowText(window_)) {
      if (c != '\r') {
        text += c;
      }
    }
    return text;
  }
  // The reverse of Text: "a\nb" becomes "a\r\nb", since a multi-line edit control breaks lines
  // only at the pair. The text is expected to hold bare line feeds.
  void SetText(const std::string& text) override {
    std::string windows;
    for (const char c : text) {
      if (c == '\n') {
        windows += '\r';
      }
      windows += c;
    }
    SetWindowTextA(window_, windows.c_str());
  }
};

// The cast goes across from one base of the peer to the other, so it must be dynamic. A null
// `previous` stays null and puts this control first.
void Win32ControlPeer::PlaceAfterPeer(ControlPeer* previous) {
  auto* before = dynamic_cast<Win32ControlPeer*>(previous);
  form_.PlaceAfter(window_, before != nullptr ? before->Window() : nullptr);
}

// Receives the messages that FormProc passes on once the window is known. Cases that return keep
// the default procedure out; those that break fall through to it.
LRESULT Win32FormPeer::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; HandleEndOfSession(message, wParam, result)) {
    return result;
  }
  switch (message) {
    case WM_GETFONT:
      // A plain window keeps no font of its own; the form's is the one its controls use.
      return reinterpret_cast<LRESULT>(font_);
    // SetFont has already stored the font, so the message that it sends to the form itself needs
    // no work.
    case WM_SETFONT:
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window_, &client);
      // The brush belongs to the system and must not be deleted. Returning 1 reports the
      // background as erased.
      FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(colorIndex_));
      return 1;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
        HWND control = reinterpret_cast<HWND>(lParam);
        // Only the form's own controls are known to carry a peer in their user data, so the handle
        // is checked before ControlPeerOf reads it.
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
      // Does not go on to the default procedure, which would destroy the window; a closed form is
      // just hidden and can be shown again.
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
      // The default procedure would set the focus to the form itself and undo the choice made
      // above.
      return 0;
    case WM_SYSCOMMAND:
      // Minimising the main form minimises the application, whose window has the button.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Application != nullptr &&
          Application->MainForm() == &form_) {
        // The way back is SC_RESTORE in ApplicationProc, which shows the main form again.
        ShowWindow(window_, SW_HIDE);
        ShowWindow(applicationWindow, SW_MINIMIZE);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window_, message, wParam, lParam);
}

// ---- Application window ------------------------------------------------------------------

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; HandleEndOfSession(message, wParam, result)) {
    return result;
  }
  // Messages can arrive before there is an application object or a main form, so each use below
  // checks for null.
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
        // The default handling restores the application window first; the form it owns is shown
        // after that.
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
        // The form is hidden while the application is minimised and may be disabled while a modal
        // box is open; in both cases it must not be activated.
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

// ---- Modal boxes -------------------------------------------------------------------------

// While a modal box is open every other window of the program is disabled; afterwards they
// are enabled again and the window that was active before is active again.
class ModalScope {
 public:
  // The owner must be settled before the enumeration, because DisableOne leaves it out. With no
  // active window the application window stands in.
  ModalScope() : previouslyActive_(GetActiveWindow()) {
    owner_ = previouslyActive_ != nullptr ? previouslyActive_ : applicationWindow;
    EnumThreadWindows(GetCurrentThreadId(), &ModalScope::DisableOne,
                      reinterpret_cast<LPARAM>(this));
  }
  ~ModalScope() {
    // The windows are enabled before the earlier one is activated, so that it can take input again
    // by then.
    for (auto window = disabled_.rbegin(); window != disabled_.rend(); ++window) {
      EnableWindow(*window, TRUE);
    }
    if (previouslyActive_ != nullptr && IsWindow(previouslyActive_) &&
        IsWindowVisible(previouslyActive_)) {
      SetActiveWindow(previouslyActive_);
    }
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

  // The box's owner, which the box disables itself.
  HWND Owner() const { return owner_; }

 private:
  // Records just the windows that it disabled itself. One that was already disabled, for instance
  // by an outer scope, is left alone and so stays disabled when this scope ends. The application
  // window is included even when it is not visible.
  static BOOL CALLBACK DisableOne(HWND window, LPARAM self) {
    auto* scope = reinterpret_cast<ModalScope*>(self);
    if (window != scope->owner_ && IsWindowEnabled(window) &&
        (IsWindowVisible(window) || window == applicationWindow)) {
      EnableWindow(window, FALSE);
      scope->disabled_.push_back(window);
    }
    return TRUE;
  }

  HWND previouslyActive_;
  HWND owner_;
  std::vector<HWND> disabled_;
};

// An in-memory dialog template for the password prompt: a label, a masked field, OK, Cancel.
class DialogTemplate {
 public:
  // Writes the template's header in the fixed order that the system reads. `items` must equal the
  // number of Item calls that follow, and positions and sizes are in dialog units, not pixels.
  // DS_SETFONT is what makes the font size and name at the end part of the header.
  DialogTemplate(const std::string& caption, short width, short height, WORD items) {
    AlignToDword();
    Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
    Dword(0);
    Word(items);
    Word(0);  // x
    Word(0);  // y
    Word(static_cast<WORD>(width));
    Word(static_cast<WORD>(height));
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    Text(caption);
    Word(8);  // point size of the font
    Text("MS Sans Serif");
  }

  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
            const std::string& text) {
    // Every item must start on a 32-bit boundary, and the texts before it can leave an odd number
    // of words.
    AlignToDword();
    Dword(WS_CHILD | WS_VISIBLE | style);
    Dword(0);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    // Announces that the class follows as an atom and not as a name.
    Word(0xFFFF);
    Word(atom);
    Text(text);
    Word(0);  // no creation data
  }

  // Points into the vector, so it is good only until the next Item call and while this object
  // lives.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Word(WORD value) { words_.push_back(value); }
  // Low word first, as a 32-bit value lies in memory on Windows: 0x00010002 is stored as 0x0002,
  // 0x0001.
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void AlignToDword() {
    if (words_.size() % 2 != 0) {
      Word(0);
    }
  }
  // Converts from the ANSI code page in two calls, the first for the length. The length passed
  // excludes the terminator, which is added at the end; an empty text therefore becomes a single
  // zero word.
  void Text(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    for (const wchar_t c : wide) {
      Word(static_cast<WORD>(c));
    }
    Word(0);
  }

  std::vector<WORD> words_;
};

// The predefined atoms by which a dialog template names the system's button, edit and static
// classes.
constexpr WORD ButtonAtom = 0x0080;
constexpr WORD EditAtom = 0x0081;
constexpr WORD StaticAtom = 0x0082;
constexpr WORD PasswordFieldId = 100;

// Lives in QueryPassword and reaches PasswordProc through the dialog's creation parameter; it
// stays empty unless OK is chosen.
struct PasswordAnswer {
  std::string value;
};

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SetFocus(GetDlgItem(dialog, PasswordFieldId));
      // FALSE tells the dialog manager to keep the focus just set rather than choose a control
      // itself.
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        auto* answer = reinterpret_cast<PasswordAnswer*>(GetWindowLongPtrA(dialog, DWLP_USER));
        answer->value = WindowText(GetDlgItem(dialog, PasswordFieldId));
        // The field's copy of the secret goes before the dialog does.
        SetDlgItemTextA(dialog, PasswordFieldId, "");
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Escape and the dialog's close button arrive here as well, as the dialog manager turns both
      // into IDCANCEL.
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// ---- Application -------------------------------------------------------------------------

// Tab and Shift+Tab move through a form's controls in Tab order; Enter presses the button
// that has the focus. Returns true when the message was one of these and has been handled.
bool HandleNavigationKey(const MSG& message) {
  // Combinations with Ctrl or Alt are left to the normal dispatch.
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
  // The class must be known before FormPeerOf is used, since the user data of any other window is
  // no form peer.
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
    // Compared without regard to case, because the system reports the class as "Button". In a
    // memo, Enter is not handled here and reaches the edit control, which starts a new line.
    if (_stricmp(className, "BUTTON") == 0) {
      SendMessageA(message.hwnd, BM_CLICK, 0, 0);
      return true;
    }
  }
  return false;
}

// A key that moved the focus or pressed a button is not translated, so no tab or return character
// follows it into a control. Run and ProcessPendingMessages share this step and so treat keys
// alike.
void HandleMessage(MSG& message) {
  if (!HandleNavigationKey(message)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

class Win32ApplicationPeer : public ApplicationPeer {
 public:
  ~Win32ApplicationPeer() override {
    if (window_ != nullptr) {
      DestroyWindow(window_);
      if (applicationWindow == window_) {
        applicationWindow = nullptr;
      }
    }
  }

  void Initialize() override {
    // A second call keeps the existing window.
    if (window_ != nullptr) {
      return;
    }
    RegisterClasses();
    // Read before any form is shown, because the main form's first Show acts on it.
    startupShowCommand = StartupShowCommand();
    // No size, in the middle of the screen, as the application's window always is: it shows
    // nothing but its task-bar button.
    window_ = CreateWindowExA(0, ApplicationClass, "",
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                              0, 0, nullptr, nullptr, Instance(), nullptr);
    applicationWindow = window_;
  }

  std::string ExecutablePath() const override {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A failed call reports a length of 0 and gives an empty path.
    return std::string(path, length);
  }

  void SetTitle(const std::string& title) override { SetWindowTextA(window_, title.c_str()); }

  void Run() override {
    MSG message;
    // Ends on WM_QUIT, for which GetMessageA returns 0, and also on its error result of -1.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      HandleMessage(message);
    }
  }

  void Quit() override { PostQuitMessage(0); }

  void ShowErrorBox(const std::string& text, const std::string& title) override {
    // Must stay alive until MessageBoxA returns: its destructor enables the other windows again.
    ModalScope modal;
    MessageBoxA(modal.Owner(), text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_APPLMODAL);
  }

  bool QueryPassword(const std::string& caption, const std::string& prompt,
                     std::string& value) override {
    // The 4 is the number of Item calls below; the two must change together.
    DialogTemplate dialog(caption, 200, 70, 4);
    dialog.Item(SS_LEFT, 8, 8, 184, 10, static_cast<WORD>(-1), StaticAtom, prompt);
    dialog.Item(WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 8, 22, 184, 12,
                PasswordFieldId, EditAtom, "");
    dialog.Item(WS_TABSTOP | BS_DEFPUSHBUTTON, 86, 46, 50, 14, IDOK, ButtonAtom, "OK");
    dialog.Item(WS_TABSTOP | BS_PUSHBUTTON, 142, 46, 50, 14, IDCANCEL, ButtonAtom, "Cancel");
    PasswordAnswer answer;
    INT_PTR result = 0;
    {
      // The inner block ends the modal state as soon as the dialog has closed, before the answer
      // is dealt with.
      ModalScope modal;
      result = DialogBoxIndirectParamA(Instance(), dialog.Get(), modal.Owner(), PasswordProc,
                                       reinterpret_cast<LPARAM>(&answer));
    }
    // Cancel and a dialog that could not be opened both count as not accepted and leave `value` as
    // it was.
    const bool accepted = result == IDOK;
    if (accepted) {
      value = answer.value;
    }
    // Overwrites the local copy on both paths. SecureZeroMemory is used because the compiler may
    // drop an ordinary fill of memory that is not read again.
    SecureZeroMemory(answer.value.data(), answer.value.size());
    return accepted;
  }

 private:
  HWND window_ = nullptr;
};

}  // namespace

// The casts look for each kind of Win32 peer in turn; a peer of neither kind gives null.
HWND WindowOf(const TControl& control) {
  if (const auto* form = dynamic_cast<const Win32FormPeer*>(&control.Peer())) {
    return form->Window();
  }
  if (const auto* peer = dynamic_cast<const Win32ControlPeer*>(&control.Peer())) {
    return peer->Window();
  }
  return nullptr;
}

HWND ApplicationWindow() { return applicationWindow; }

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return pixelsPerInch;
}

int StartupShowCommand() {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  // wShowWindow has a meaning only when the flag is set.
  return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL;
}

// MulDiv rounds to the nearest whole number and keeps the sign: a height of -11 at 120 pixels per
// inch is -13.75 and becomes -14.
int FontHeightForScreen(int designedHeight, int pixelsPerInch) {
  return MulDiv(designedHeight, pixelsPerInch, DesignedPixelsPerInch);
}

// With a text height of 16, a designed 100 becomes 1600 / 13, rounded to 123.
int ScaleForTextHeight(int designed, int textHeight) {
  return MulDiv(designed, textHeight, DesignedTextHeight);
}

void ProcessPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The quit message has been taken from the queue, so it is posted again with its exit code;
      // otherwise the main loop would never see it and would go on running.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    HandleMessage(message);
  }
}

std::unique_ptr<ApplicationPeer> CreateApplicationPeer() {
  return std::make_unique<Win32ApplicationPeer>();
}
std::unique_ptr<FormPeer> CreateFormPeer(TForm& form) {
  return std::make_unique<Win32FormPeer>(form);
}
// The owner form's peer must exist first, as the control's window is created inside the form's.
std::unique_ptr<ButtonPeer> CreateButtonPeer(TButton& button, TForm& owner) {
  return std::make_unique<Win32ButtonPeer>(button, owner);
}
std::unique_ptr<MemoPeer> CreateMemoPeer(TMemo& memo, TForm& owner) {
  return std::make_unique<Win32MemoPeer>(memo, owner);
}

}  // namespace Vcl
