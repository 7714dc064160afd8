// Standard controls of the window layer: a push button and a multi-line text box.
#pragma once

#include <string>

#include "vcl/Controls.h"

namespace Vcl {

struct ButtonPeer;
struct MemoPeer;

class TButton : public TControl {
 public:
  // Creates the button inside `owner`, which owns it from then on.
  explicit TButton(TForm& owner);

  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }

  // Run when the user presses the button. An exception that leaves it goes to the
  // application object's HandleException.
  TNotifyEvent OnClick;

  // Presses the button as a user would.
  void Click();

  // Called by the window backend when the user has pressed the button.
  void DoClick();

 private:
  ButtonPeer& peer() const;
  std::string caption_;
};

// A multi-line text box: the user can type in it, long lines wrap at its width, and it has no
// scroll bars.
class TMemo : public TControl {
 public:
  explicit TMemo(TForm& owner);
  ~TMemo() override;

  TStrings& Lines() { return *lines_; }
  const TStrings& Lines() const { return *lines_; }

  // The whole text, with CR LF line ends.
  std::string Text() const;
  void SetText(const std::string& text);

 private:
  class MemoLines;
  MemoPeer& peer() const;
  std::unique_ptr<TStrings> lines_;
};

}  // namespace Vcl
