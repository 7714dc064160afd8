// The Win32 control peers: a push button that reports its clicks to its TButton, and a
// multi-line EDIT that wraps at its width, has no scroll bars and takes Enter as a new line.
#include "vcl/win32/Win32ControlPeers.h"

#include <string>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/win32/Win32Access.h"
#include "vcl/win32/Win32FormPeer.h"
#include "vcl/win32/Win32Session.h"
#include "vcl/win32/Win32WindowClasses.h"

namespace Vcl::Win32 {
namespace {

// Each peer here wraps one child window of a form and turns the layer's calls into Win32 calls on
// it. The base constructor makes the window, stores the peer in its user data and adds it to the
// form peer. A click travels the other way: the form's window receives BN_CLICKED, finds the peer
// through ControlPeerOf and calls Clicked, which runs the TButton's DoClick. The form peer is used
// even in the destructor, so it must outlive its control peers.
class Win32ButtonPeer : public ButtonPeer, public Win32ControlPeer {
 public:
  Win32ButtonPeer(TButton& button, TForm& owner)
      : Win32ControlPeer(owner, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0), button_(button) {}

  void SetBounds(int left, int top, int width, int height) override {
    Place(left, top, width, height);
  }
  void PlaceInTabOrderAfter(ControlPeer* previous) override { PlaceAfterPeer(previous); }
  void SetCaption(const std::string& caption) override { SetWindowTextA(window_, caption.c_str()); }
  // BM_CLICK makes the button notify its parent as a mouse click would, so the handler runs
  // through Clicked and has finished when this returns.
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

  std::string Text() const override {
    std::string text;
    // The EDIT control ends lines with \r\n; dropping each \r turns "a\r\nb" into "a\nb".
    for (const char c : WindowText(window_)) {
      if (c != '\r') {
        text += c;
      }
    }
    return text;
  }
  // Puts a \r before each \n, since a multi-line EDIT breaks lines at the pair: "a\nb" is sent as
  // "a\r\nb".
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

}  // namespace

Win32ControlPeer::Win32ControlPeer(TForm& owner, const char* windowClass, DWORD style,
                                   DWORD extendedStyle)
    : form_(static_cast<Win32FormPeer&>(owner.Peer())) {
  window_ = CreateWindowExA(extendedStyle, windowClass, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                            0, form_.Window(), nullptr, Instance(), nullptr);
  // Stored as a Win32ControlPeer pointer, not as the derived class, because ControlPeerOf casts
  // the raw value back to exactly this type.
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  form_.AddChild(window_);
}

Win32ControlPeer::~Win32ControlPeer() {
  // Leaves the form's lists first, so the form peer never keeps the handle of a destroyed control.
  form_.RemoveChild(window_);
  DestroyWindow(window_);
}

void Win32ControlPeer::Place(int left, int top, int width, int height) {
  MoveWindow(window_, form_.Scale(left), form_.Scale(top), form_.Scale(width), form_.Scale(height),
             TRUE);
}

void Win32ControlPeer::PlaceAfterPeer(ControlPeer* previous) {
  // A null `previous`, or a peer that is not a Win32ControlPeer, gives a null handle, which puts
  // this control first in Tab order.
  auto* before = dynamic_cast<Win32ControlPeer*>(previous);
  form_.PlaceAfter(window_, before != nullptr ? before->Window() : nullptr);
}

Win32ControlPeer* ControlPeerOf(HWND window) {
  return reinterpret_cast<Win32ControlPeer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

}  // namespace Vcl::Win32

namespace Vcl {

HWND WindowOf(const TControl& control) {
  if (const auto* form = dynamic_cast<const Win32::Win32FormPeer*>(&control.Peer())) {
    return form->Window();
  }
  if (const auto* peer = dynamic_cast<const Win32::Win32ControlPeer*>(&control.Peer())) {
    return peer->Window();
  }
  return nullptr;
}

std::unique_ptr<ButtonPeer> CreateButtonPeer(TButton& button, TForm& owner) {
  return std::make_unique<Win32::Win32ButtonPeer>(button, owner);
}

std::unique_ptr<MemoPeer> CreateMemoPeer(TMemo& memo, TForm& owner) {
  return std::make_unique<Win32::Win32MemoPeer>(memo, owner);
}

}  // namespace Vcl
