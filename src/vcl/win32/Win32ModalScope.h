// The Win32 backend's modal scope: what the program's windows are like while a modal box of
// the backend is open.
#pragma once

#include <vector>

// The layer's own names first: GDI's macros (DEFAULT_CHARSET) would otherwise take them.
#include "vcl/Graphics.h"

#include <windows.h>

namespace Vcl::Win32 {

// While a modal box is open every other window of the program is disabled; afterwards they
// are enabled again and the window that was active before is active again.
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

  // The box's owner, which the box disables itself: the active window, or the application
  // window when none is active.
  HWND Owner() const { return owner_; }

 private:
  static BOOL CALLBACK DisableOne(HWND window, LPARAM self);

  HWND previouslyActive_;
  HWND owner_;
  std::vector<HWND> disabled_;
};

}  // namespace Vcl::Win32
