// The fleet's targets, one place for every many-target row: copies of the template database
// that scripts/bench makes, on the private servers it starts, and the files that list them.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Target {
  std::string database;
  std::string user;
};

// Where a set of copies lies.
enum class Placement {
  Spread,       // over every server of servers.txt, in turn
  FirstServer,  // all on the first server of servers.txt
  Embedded,     // as files in the fleet's embedded/ folder, opened in-process
};

// The first `count` targets of `placement`, all as SYSDBA. A set's copies are made from the
// fleet's template.fdb when first asked for and kept for the run; a later, larger count copies
// only the ones it lacks, and says on standard error how long that took. Empty, with `error`
// set, when IBAPITEST_BENCH_FLEET names no fleet (scripts/bench sets one up), servers.txt lists
// no server, or a copy fails.
std::vector<Target> FleetTargets(Placement placement, int count, std::string& error);

// Writes `targets` beside the benchmark program, as `name` with the count appended, one target
// a line in the checker's --targets form (the database, a tab, the user), and returns its path.
// `databasesOnly` writes the database names alone (one argument a line, as xargs reads them).
std::string WriteTargetsFile(const std::vector<Target>& targets, const std::string& name,
                             bool databasesOnly = false);

// SYSDBA's password on the fleet's servers, as scripts/bench exports it for the checker; empty
// when it is not set.
std::string FleetPassword();

// The environment that makes isql-fb log in with that password (Firebird's client takes
// ISC_PASSWORD where the command line gives none), as RunProcess's `extra`.
std::vector<std::string> IsqlEnvironment();

}  // namespace bench
