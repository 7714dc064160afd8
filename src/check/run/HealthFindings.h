// The judgements of a database's health that need no threshold: forced writes off, a sweep
// overdue, an oldest active transaction that holds garbage collection back. Each is a warning in
// the diagnosis list, with its reason and its fix; none changes the exit status.
#pragma once

#include <span>
#include <vector>

#include "check/run/Report.h"

namespace check {

struct HealthWarning {
  const char* Key;      // the finding's ID: "forced_writes_off", ...
  const char* Meaning;  // a few words, for README's table
};

// Every warning the health can give, in the order they are listed.
std::span<const HealthWarning> HealthWarnings();

// The sweep interval Firebird gives a new database, the yardstick for a gap where automatic
// sweep is off.
inline constexpr std::int64_t DefaultSweepInterval = 20000;

// The warnings that `health` calls for, each as a finding with its facts. Pure: a fact not known
// judges nothing, and nothing fails but an allocation (std::bad_alloc).
std::vector<Finding> JudgeHealth(const HealthFacts& health);

}  // namespace check
