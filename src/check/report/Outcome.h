// What the monitoring formats need of one target's check: a small plain record that a report
// fills, and numbers written the same whatever the environment's locale.
// Raises nothing but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/run/HealthInfo.h"

namespace check::monitoring {

struct StepTime {
  std::string Name;               // as reports name the step: "load", "attach", ...
  std::optional<double> Seconds;  // none: the step did not run
};

struct TargetOutcome {
  std::string Target;  // the database name as given (any bytes but NUL)
  int Status = 0;      // the check's exit status for this target, as README's table gives it
  std::vector<StepTime> Steps;            // in the order they run
  std::optional<double> TotalSeconds;     // the whole check of this target
  std::optional<std::string> FailedStep;  // the step that did not pass, also when alive passed it
  std::optional<std::string> Cause;       // the first cause's sentence
  std::optional<std::string> CauseKey;    // the first cause's ID ("no_listener"), when named
  std::optional<std::string> ServerVersion;  // the server's first version line
  std::optional<std::string> Ods;            // "12.0"
  std::optional<std::string> Route;          // how the database was reached
  std::optional<bool> Encrypted;             // whether the connection was encrypted
  std::optional<HealthFacts> Health;         // once the info step passed
};

// `value` in the C locale's form, the shortest text that reads back as the same double, in
// plain decimals ("0.012", "3", "0.00001"; an exponent only past 60 digits); infinity as
// "+Inf" or "-Inf", NaN as "NaN".
std::string FormatNumber(double value);

// `value` with exactly `decimals` digits after the point, C locale ("0.012").
std::string FormatFixed(double value, int decimals);

}  // namespace check::monitoring
