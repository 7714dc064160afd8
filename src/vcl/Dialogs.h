// Dialogs of the window layer.
#pragma once

#include <string>

namespace Vcl {

// Asks for a secret in a modal dialog whose field shows no typed character. Returns true and
// sets `value` when the user confirms; returns false and leaves `value` unchanged on Cancel.
bool PasswordQuery(const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace Vcl
