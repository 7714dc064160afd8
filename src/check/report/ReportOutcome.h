// A target's outcome for the monitoring forms and the summary table, made from its report.
// Raises nothing but std::bad_alloc.
#pragma once

#include <string>

#include "check/report/Outcome.h"
#include "check/run/Report.h"

namespace check {

// What the monitoring forms and the summary table need of one target's report.
monitoring::TargetOutcome OutcomeOf(const Report& report, const std::string& label, bool alive);

}  // namespace check
