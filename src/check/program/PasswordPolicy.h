// Where a target's password comes from: the one policy for every run, with the passwords file,
// the setting DatabasePassword and the terminal.
#pragma once

#include <optional>
#include <string>

#include "check/inputs/Passwords.h"
#include "check/run/CheckRun.h"

namespace check {

// Takes the value of the environment variable `setting` and scrubs it from the environment
// as the window does (platform::TakeStartupSetting). Nothing when it is not set. Call once, at
// start, before any other thread starts.
std::optional<std::string> TakePasswordSetting(const char* setting);

// `setting` when there is one (from Setting); otherwise, on a terminal, the password for `user`
// asked for there with no echo (from Prompt); otherwise none.
GivenPassword PasswordFor(const std::optional<std::string>& setting, const std::string& user);

// Whether a run may ask for a password on the terminal at all: only a run of one target
// without --alive (which sends none), in any form; the terminal itself is asked at the prompt.
bool MayPrompt(const Options& options);

// The one password policy, asked just before a target's attach: none with `options.Alive`;
// otherwise the line of `book` for `database` and `user`, then `setting`, then, where
// `mayPrompt` (MayPrompt) and the standard input is a terminal, the prompt; otherwise none.
// Raises nothing but std::bad_alloc.
GivenPassword ChoosePassword(const Options& options, const fleet::PasswordBook& book,
                             const std::optional<std::string>& setting, const std::string& database,
                             const std::string& user, bool mayPrompt);

}  // namespace check
