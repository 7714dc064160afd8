// The Qt widgets behind the window layer's objects, for checks that only the Qt backend can
// make.
#pragma once

class QWidget;

namespace Vcl {

class TControl;

// The widget that shows `control` (the top-level window for a form).
QWidget* WidgetOf(const TControl& control);

}  // namespace Vcl
