// The client settings of a run of many targets, gathered once and shared by every target.
#pragma once

#include "check/diagnosis/ClientSettings.h"

namespace check {

// From this call on, GatherRunSettings hands every target the settings gathered at its first
// call for the same input (the same environment, library and user), instead of reading
// firebird.conf, the lock folder and its owner's name again for each target. Called once by a
// run of several targets; the settings are then those the run found first, should a file change
// during the run. Safe to call from any thread.
void ShareClientSettings();

// dx::GatherClientSettings(input), once per distinct input after ShareClientSettings, else at
// every call. Raises nothing but std::bad_alloc.
diagnosis::ClientSettings GatherRunSettings(const diagnosis::ClientSettingsInput& input);

}  // namespace check
