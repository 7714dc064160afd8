// The Win32 backend's scaling for screens that are not at 96 pixels per inch, as its peers use
// it; the rules themselves are declared with the test access, in Win32Access.h.
#pragma once

#include "vcl/win32/Win32Access.h"

namespace Vcl::Win32 {

// The resolution the forms are designed at.
constexpr int DesignedPixelsPerInch = 96;

// The text height (ascent plus descent, in pixels) of `font` on the screen.
int TextHeightOf(HFONT font);

}  // namespace Vcl::Win32
