// The Win32 backend's password prompt: a modal dialog made from an in-memory template.
#pragma once

#include <string>

namespace Vcl::Win32 {

// Shows a modal dialog titled `caption` with `prompt`, a masked field, OK and Cancel, the
// program's other windows disabled while it is open. On OK returns true with the typed text
// in `value`; on Cancel, or when the dialog cannot be made, returns false and leaves `value`
// unchanged. The dialog's own copies of the text are cleared before it returns.
bool RunPasswordDialog(const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace Vcl::Win32
