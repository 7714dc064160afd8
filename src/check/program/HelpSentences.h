// The sentences of --help on the exit statuses, made from the table in run/ExitStatus.h so that
// the help, the manual page and README.md's table cannot drift apart. Raise nothing but
// std::bad_alloc.
#pragma once

#include <string>

namespace check {

// "With several targets the exit status is the worst of theirs, in this order: 2, 3, 7, 4, 6, 5,
// 0.", from WorstStatusFirst.
std::string WorstStatusSentence();

// "Exit status: 0 every step passed, 1 a usage error, ..., 143 SIGTERM ended the run.", from
// ExitStatuses.
std::string ExitStatusSentence();

}  // namespace check
