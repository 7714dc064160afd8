// What a window backend provides to the window layer: one peer for each object, made by the
// backend's factory functions. Only the layer and its backends include this.
#pragma once

#include <memory>
#include <string>

#include "vcl/Graphics.h"

namespace Vcl {

class TButton;
class TForm;
class TMemo;

struct ControlPeer {
  virtual ~ControlPeer() = default;
  virtual void SetBounds(int left, int top, int width, int height) = 0;
  // Puts the control after `previous` in its form's Tab order (first when null).
  virtual void PlaceInTabOrderAfter(ControlPeer* previous) = 0;
};

struct FormPeer : ControlPeer {
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetColor(TColor color) = 0;
  virtual void SetFont(const TFont& font) = 0;
  virtual void Show() = 0;
  virtual bool Visible() const = 0;
  // Asks the form to close; the backend calls TForm::DoClose, then hides the form unless the
  // answer is caNone.
  virtual void Close() = 0;
};

struct ButtonPeer : ControlPeer {
  virtual void SetCaption(const std::string& caption) = 0;
  // Presses the button; the backend calls TButton::DoClick.
  virtual void Click() = 0;
};

struct MemoPeer : ControlPeer {
  // The text with "\n" line ends.
  virtual std::string Text() const = 0;
  virtual void SetText(const std::string& text) = 0;
};

struct ApplicationPeer {
  virtual ~ApplicationPeer() = default;
  virtual void Initialize() = 0;
  virtual std::string ExecutablePath() const = 0;
  // The application's title, set once after Initialize; a backend whose application has a
  // window of its own shows it there.
  virtual void SetTitle(const std::string& title) = 0;
  // Runs the message loop until Quit.
  virtual void Run() = 0;
  virtual void Quit() = 0;
  // Shows a modal error box and returns when the user has dismissed it.
  virtual void ShowErrorBox(const std::string& text, const std::string& title) = 0;
  virtual bool QueryPassword(const std::string& caption, const std::string& prompt,
                             std::string& value) = 0;
};

std::unique_ptr<ApplicationPeer> CreateApplicationPeer();
std::unique_ptr<FormPeer> CreateFormPeer(TForm& form);
std::unique_ptr<ButtonPeer> CreateButtonPeer(TButton& button, TForm& owner);
std::unique_ptr<MemoPeer> CreateMemoPeer(TMemo& memo, TForm& owner);

}  // namespace Vcl
