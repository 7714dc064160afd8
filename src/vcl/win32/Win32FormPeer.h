// The Win32 form peer: a top-level window, owned by the application window, that holds the
// form's controls, their font and their Tab order.
#pragma once

#include <vector>

#include "vcl/Peers.h"

#include <windows.h>

namespace Vcl::Win32 {

class Win32FormPeer : public FormPeer {
 public:
  explicit Win32FormPeer(TForm& form);
  ~Win32FormPeer() override;

  HWND Window() const { return window_; }
  HFONT Font() const { return font_; }
  TForm& Form() const { return form_; }

  // A control's designed position or size as placed on this screen.
  int Scale(int designed) const;

  void SetBounds(int left, int top, int width, int height) override;
  void PlaceInTabOrderAfter(ControlPeer*) override {}
  void SetCaption(const std::string& caption) override;
  void SetColor(TColor color) override;
  void SetFont(const TFont& font) override;
  void Show() override;
  bool Visible() const override;
  void Close() override;

  // The controls, in the order they were made and in Tab order.
  void AddChild(HWND child);
  void RemoveChild(HWND child);
  void PlaceAfter(HWND child, HWND previous);

  // Moves the focus from the control that holds it to the next one in Tab order (the
  // previous one when `backwards`), skipping hidden and disabled controls.
  void FocusNext(HWND from, bool backwards);

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  void ShowWithStartupCommand();

  TForm& form_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int colorIndex_ = COLOR_BTNFACE;
  int textHeight_ = 0;  // 0: at 96 pixels per inch nothing is scaled
  std::vector<HWND> children_;
  std::vector<HWND> tabOrder_;
  HWND lastFocus_ = nullptr;
};

// The peer that `window`, a window of the form class, belongs to.
Win32FormPeer* FormPeerOf(HWND window);

}  // namespace Vcl::Win32
