// The Win32 backend's modal scope: disables the program's other windows while a modal box is
// open, and gives the activation back afterwards.
#include "vcl/win32/Win32ModalScope.h"

#include "vcl/win32/Win32Session.h"

namespace Vcl::Win32 {

ModalScope::ModalScope() : previouslyActive_(GetActiveWindow()) {
  owner_ = previouslyActive_ != nullptr ? previouslyActive_ : TheSession().applicationWindow;
  EnumThreadWindows(GetCurrentThreadId(), &ModalScope::DisableOne, reinterpret_cast<LPARAM>(this));
}

ModalScope::~ModalScope() {
  for (auto window = disabled_.rbegin(); window != disabled_.rend(); ++window) {
    EnableWindow(*window, TRUE);
  }
  if (previouslyActive_ != nullptr && IsWindow(previouslyActive_) &&
      IsWindowVisible(previouslyActive_)) {
    SetActiveWindow(previouslyActive_);
  }
}

BOOL CALLBACK ModalScope::DisableOne(HWND window, LPARAM self) {
  auto* scope = reinterpret_cast<ModalScope*>(self);
  if (window != scope->owner_ && IsWindowEnabled(window) &&
      (IsWindowVisible(window) || window == TheSession().applicationWindow)) {
    EnableWindow(window, FALSE);
    scope->disabled_.push_back(window);
  }
  return TRUE;
}

}  // namespace Vcl::Win32
