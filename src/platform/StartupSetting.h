// Reading a secret setting at start-up and taking it out of the process's environment, for
// both programs, on whichever platform they run.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Returns the value of the environment variable `name`, or no value when it is not set, and
// removes it from the process: from its environment, so that no program it starts inherits
// it, and, where the system keeps the environment the process was started with (Linux's
// /proc/<pid>/environ), from there too, so that other users' tools no longer show it. Call
// once, before any other thread starts; raises nothing. If the original copy cannot be found,
// only the environment is changed.
std::optional<std::string> TakeStartupSetting(const char* name);

}  // namespace platform
