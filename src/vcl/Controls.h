// Controls of the window layer: a rectangle in its form's client area with a tab position.
#pragma once

#include <memory>

#include "vcl/Classes.h"

namespace Vcl {

class TForm;
struct ControlPeer;

class TControl : public TObject {
 public:
  // Leaves its owner's controls, then destroys its peer.
  ~TControl() override;

  // Position and size in pixels: within the form's client area for a control, the outer
  // frame on the screen for a form.
  void SetBounds(int left, int top, int width, int height);
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Place in the form's keyboard (Tab) order, from 0.
  void SetTabOrder(int tabOrder);
  int TabOrder() const { return tabOrder_; }

  ControlPeer& Peer() const { return *peer_; }

 protected:
  // Takes the backend's peer; a control inside a form names its `owner`, which then owns it.
  // The owner holds the control from here on, before any derived part is made; should a
  // derived constructor throw, this part's destructor takes the control back out of its owner,
  // so that the owner never keeps a control that was not completed.
  TControl(std::unique_ptr<ControlPeer> peer, TForm* owner);

 private:
  std::unique_ptr<ControlPeer> peer_;
  TForm* owner_;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  int tabOrder_ = -1;
};

}  // namespace Vcl
