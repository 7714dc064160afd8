// The status one target's check ends with, plain or under --alive. Nothing here fails.
#pragma once

#include "check/run/Report.h"

namespace check {

// The status one target's check ends with: ExitStatus, or with `alive` PassedStatus when its
// server answered as Firebird (the attach passed, or was refused with a code that only a
// server or engine that answered gives: not a network error, not a timeout).
int TargetStatus(const Report& report, bool alive);

}  // namespace check
