// Colours and fonts of the window layer.
#pragma once

#include <string>

namespace Vcl {

// A colour is one of the system colours: the desktop theme chooses what each looks like.
enum class TColor { clBtnFace, clWindow, clWindowText };

enum class TFontCharset { DEFAULT_CHARSET };

// A font as a form stores it. A negative Height is the character height in pixels without
// internal leading; a positive one the cell height.
struct TFont {
  std::string Name;
  int Height = -11;
  TFontCharset Charset = TFontCharset::DEFAULT_CHARSET;
  TColor Color = TColor::clWindowText;
};

}  // namespace Vcl
