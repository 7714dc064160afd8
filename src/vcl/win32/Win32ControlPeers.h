// The Win32 control peers: BUTTON and EDIT child windows of a form, each knowing its layer
// object through the peer stored in the window's user data.
#pragma once

#include "vcl/Peers.h"

#include <windows.h>

namespace Vcl::Win32 {

class Win32FormPeer;

// What a control's window carries in its user data: the peer, which knows its layer object.
class Win32ControlPeer {
 public:
  // Makes the control's window inside `owner`'s window and adds it to the form's children.
  Win32ControlPeer(TForm& owner, const char* windowClass, DWORD style, DWORD extendedStyle);
  virtual ~Win32ControlPeer();
  Win32ControlPeer(const Win32ControlPeer&) = delete;
  Win32ControlPeer& operator=(const Win32ControlPeer&) = delete;

  HWND Window() const { return window_; }

  // Pressed buttons report here; other controls ignore it.
  virtual void Clicked() {}

 protected:
  // Moves the window to its designed place, scaled for the screen.
  void Place(int left, int top, int width, int height);
  void PlaceAfterPeer(ControlPeer* previous);

  Win32FormPeer& form_;
  HWND window_ = nullptr;
};

// The peer that `window`, a control's window made by this backend, belongs to.
Win32ControlPeer* ControlPeerOf(HWND window);

}  // namespace Vcl::Win32
