// The program's exit statuses, one constant each, the table of their meanings, and the rules
// that give a report's status and the status of a run of several targets. Nothing here fails.
#pragma once

#include <array>

namespace check {

struct Report;

// The exit statuses of the program, one constant each.
inline constexpr int PassedStatus = 0;
inline constexpr int UsageErrorStatus = 1;
inline constexpr int LoadFailedStatus = 2;
inline constexpr int ResolveFailedStatus = 3;
inline constexpr int AttachFailedStatus = 4;  // the detach's too
inline constexpr int InfoFailedStatus = 5;
inline constexpr int TransactionFailedStatus = 6;
inline constexpr int TimeoutStatus = 7;
// The standard output was closed, full or a broken pipe: the report did not get through.
inline constexpr int UnwrittenReportStatus = 8;
// A run that a signal ended exits with this plus the signal's number, as a shell reports it.
inline constexpr int SignalStatusBase = 128;
inline constexpr int InterruptStatus = SignalStatusBase + 2;   // SIGINT
inline constexpr int TerminateStatus = SignalStatusBase + 15;  // SIGTERM

// How a run that ends with a status ended, for a monitoring form's state (a plugin's OK,
// UNKNOWN, CRITICAL).
enum class Ending {
  Passed,      // every step passed
  NotChecked,  // the check could not be made here: a usage error, no library, no entry point
  Failed,      // the check was made and failed: a step refused or ran past the timeout
  Stopped,     // the run itself did not end as a check: a signal, a report that got no reader
};

// One exit status, how the run ended, and what it means, as the help, the manual page made
// from it and README.md's table say it.
struct ExitStatusRow {
  int Status;
  Ending Kind;
  const char* Meaning;
};

// Every exit status, in rising order: the one list that --help's "Exit status:" sentence is
// made from, and that the tests hold the manual page and README.md's table to.
inline constexpr std::array ExitStatuses = {
    ExitStatusRow{PassedStatus, Ending::Passed, "every step passed"},
    ExitStatusRow{UsageErrorStatus, Ending::NotChecked, "a usage error"},
    ExitStatusRow{LoadFailedStatus, Ending::NotChecked, "the library would not load"},
    ExitStatusRow{ResolveFailedStatus, Ending::NotChecked, "an entry point is missing"},
    ExitStatusRow{AttachFailedStatus, Ending::Failed, "the attach (or the detach) failed"},
    ExitStatusRow{InfoFailedStatus, Ending::Failed, "the information call failed"},
    ExitStatusRow{TransactionFailedStatus, Ending::Failed, "the transaction failed"},
    ExitStatusRow{TimeoutStatus, Ending::Failed, "a step ran past the timeout"},
    ExitStatusRow{UnwrittenReportStatus, Ending::Stopped,
                  "the report (or the help) could not be written in full to the standard output "
                  "(closed, full or a pipe with no reader; one line on the standard error says "
                  "why)"},
    ExitStatusRow{InterruptStatus, Ending::Stopped, "SIGINT (Ctrl+C) ended the run"},
    ExitStatusRow{TerminateStatus, Ending::Stopped, "SIGTERM ended the run"},
};

// How a run that exits with `status` ended, from ExitStatuses; Stopped for a status not in it
// (another signal's).
constexpr Ending EndingOf(int status) {
  for (const ExitStatusRow& row : ExitStatuses) {
    if (row.Status == status) {
      return row.Kind;
    }
  }
  return Ending::Stopped;
}

// The statuses a check of one target can end with, the worst first: the status of a run of
// several targets is the first of these that any target ended with. A load or a resolve that
// failed fails every target alike; then a target whose step ran past the timeout (a server
// that stopped answering); then a refused attach, a failed transaction, a failed information
// call; passing last.
inline constexpr std::array WorstStatusFirst = {
    LoadFailedStatus,        ResolveFailedStatus, TimeoutStatus, AttachFailedStatus,
    TransactionFailedStatus, InfoFailedStatus,    PassedStatus};

// The worse of two targets' statuses on WorstStatusFirst's order; a status not in it (a
// signal's) is worse than any in it, and of two such the first is kept.
int WorseStatus(int a, int b);

// The program's exit status for `report` (see ExitStatuses): SignalStatusBase plus the
// signal's number when a signal ended the run; PassedStatus when every step passed; otherwise
// the status of the first step that did not pass, TimeoutStatus for a step that ran past the
// timeout. The program ends with UnwrittenReportStatus instead when it could not write its
// report (or its help) in full.
int ExitStatus(const Report& report);

}  // namespace check
