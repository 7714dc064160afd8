// Where the check's password comes from: the setting DatabasePassword, or the terminal.
#pragma once

#include <optional>
#include <string>

#include "check/CheckRun.h"

namespace check {

// Takes the value of the environment variable `setting` and scrubs it from the environment
// as the window does (platform::TakeStartupSetting). Nothing when it is not set. Call once, at
// start, before any other thread starts.
std::optional<std::string> TakePasswordSetting(const char* setting);

// `setting` when there is one (from Setting); otherwise, on a terminal, the password for `user`
// asked for there with no echo (from Prompt); otherwise none.
GivenPassword PasswordFor(const std::optional<std::string>& setting, const std::string& user);

}  // namespace check
