// The Win32 backend's scaling on screens that are not at 96 pixels per inch: the font by the
// ratio of the resolutions, the controls by the ratio of the scaled font's text height to the
// designed one.
#include "vcl/win32/Win32DpiScaling.h"

namespace Vcl {
namespace {

// The text height of the designed font at 96 pixels per inch.
constexpr int DesignedTextHeight = 13;

}  // namespace

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return pixelsPerInch;
}

int FontHeightForScreen(int designedHeight, int pixelsPerInch) {
  return MulDiv(designedHeight, pixelsPerInch, Win32::DesignedPixelsPerInch);
}

int ScaleForTextHeight(int designed, int textHeight) {
  return MulDiv(designed, textHeight, DesignedTextHeight);
}

namespace Win32 {

int TextHeightOf(HFONT font) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return static_cast<int>(metrics.tmHeight);
}

}  // namespace Win32
}  // namespace Vcl
