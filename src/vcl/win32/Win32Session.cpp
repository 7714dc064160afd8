// The one session object of the Win32 backend.
#include "vcl/win32/Win32Session.h"

namespace Vcl::Win32 {

Session& TheSession() {
  // Made on first use, so that no window code depends on the order of static initialisation.
  static Session session;
  return session;
}

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

}  // namespace Vcl::Win32
