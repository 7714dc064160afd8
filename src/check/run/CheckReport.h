// What one run of the command-line check found: the library, the database and each step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/run/Firebird4Items.h"

namespace check {

// The steps, in the order they run.
enum class Step { Load, Resolve, Attach, Info, Transaction, Detach };
inline constexpr std::array<Step, 6> AllSteps = {Step::Load, Step::Resolve,     Step::Attach,
                                                 Step::Info, Step::Transaction, Step::Detach};

// Interrupted: a signal (SIGINT, SIGTERM) ended the run while this step ran or before it could.
enum class StepStatus { NotRun, Ok, Failed, Timeout, Interrupted };

// The step's name as reports and scripts see it: "load", "resolve", ...
const char* StepName(Step step);
// "ok", "failed", "timeout", "interrupted" or "not run".
const char* StepStatusName(StepStatus status);

struct StepResult {
  Step Name = Step::Load;
  StepStatus Status = StepStatus::NotRun;
  std::int64_t Milliseconds = 0;
  std::vector<std::string> Messages;
  std::vector<std::int64_t> Codes;
  std::optional<std::string> SqlState;
};

// The optional calls, in the order reports list them.
inline constexpr std::array OptionalCallNames = {
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) #name,
#include "interface/OptionalCalls.def"
};

struct LibraryFacts {
  std::string Name;                                    // as asked for
  std::optional<std::string> Path;                     // the file actually loaded, absolute
  std::optional<std::string> Error;                    // the loader's own reason
  std::optional<std::string> Explanation;              // one plain sentence on that reason
  std::vector<std::string> Searched;                   // folders of the search, in order
  std::vector<std::string> Others;                     // other candidate files on that search
  std::optional<int> Found;                            // of EntryPointCount found, once looked up
  std::vector<std::string> Missing;                    // in the table's order
  std::vector<std::pair<std::string, bool>> Optional;  // name and presence, in the order above
  std::optional<std::string> ClientVersion;            // nothing when the library wrote none
  std::optional<std::string> Behind;                   // the Firebird library behind a bridge
  // One sentence on a library that resolves few or none of the names: it is no client library
  // of this interface. Shown before the missing names.
  std::optional<std::string> Verdict;
};

// Where the attach's password came from. None: no password item was sent and ISC_PASSWORD
// was not set either. File: a line of the passwords file.
enum class PasswordFrom { None, Setting, Prompt, Environment, File };

// "none", "DatabasePassword", "prompt", "ISC_PASSWORD" or "passwords file", as reports show it.
const char* PasswordFromName(PasswordFrom from);

// One implementation pair of information item 11.
struct Implementation {
  int Code = 0;
  int Class = 0;
};

// What the database said about itself; an absent member was not answered.
struct DatabaseFacts {
  std::string Name;
  std::string User;
  bool UserGiven = false;  // named by --user; else the default
  // Where the password came from; nothing until the attach step asked for it. The user name
  // is always in the parameter buffer, so the library never takes ISC_USER.
  std::optional<PasswordFrom> Password;
  std::optional<std::vector<std::string>> ServerVersion;    // item 12
  std::optional<std::vector<std::string>> FirebirdVersion;  // item 103
  std::optional<std::string> File;                          // item 4
  std::optional<std::string> Site;
  std::optional<std::vector<std::string>> Hosts;  // further host names of a remote attachment
  std::optional<std::vector<Implementation>> Implementations;  // item 11
  std::optional<std::int64_t> OdsMajor;                        // item 32
  std::optional<std::int64_t> OdsMinor;                        // item 33
  std::optional<std::int64_t> PageSize;                        // item 14
  std::optional<std::int64_t> Dialect;                         // item 62
  std::optional<std::string> Created;                          // item 111, ISO 8601
  std::optional<std::int64_t> ConnectionFlags;  // item 132: fb_info_conn_encrypted, ...
  std::optional<std::int64_t> CharsetId;        // item 101, the attachment's character set
  Firebird4Facts Since40;                       // the items Firebird 4.0 added
};

// One cause the diagnosis named: its key (as the cause table gives it), what is wrong, what to
// do, and the facts behind it.
struct Finding {
  std::string Cause;
  std::string Text;
  std::optional<std::string> Fix;
  std::vector<std::pair<std::string, std::string>> Facts;
};

// How a passing attach reached its database; an absent member was not found out.
struct ConnectionFacts {
  std::string Route;  // "embedded" or "remote"
  std::optional<std::string> Host;
  std::optional<int> Port;
  std::optional<std::string> Protocol;  // from item 103: "P15"
  std::optional<bool> Encrypted;
  std::optional<bool> Compressed;
  std::optional<std::string> AuthMethod;
  std::optional<std::string> Charset;
  std::optional<std::string> WireCryptPlugin;      // item 140, where the library tells
  std::optional<std::int64_t> StatementTimeoutMs;  // in effect; 0 none
  std::optional<std::int64_t> IdleTimeoutSeconds;  // in effect; 0 none
};

// The client library's own settings as the diagnosis read them.
struct ClientSettingsFacts {
  std::optional<std::string> ConfigFile;  // the firebird.conf the library reads
  bool ConfigFileExists = false;
  std::string AuthClient;  // in effect: from the file, or the documented default
  std::string WireCrypt;
  std::string Providers;
  std::string WireCryptPlugin;  // empty when neither the file nor the library's release says
  std::string LockFolder;
  std::optional<std::string> LockFolderOwner;  // nothing when the folder does not exist
  std::optional<std::string> LockFolderMode;   // "0770"
  bool LockFolderUsable = false;               // this user can create lock files there
  bool IscUserSet = false;
  bool IscPasswordSet = false;
};

// One attach the diagnosis made again with one client setting changed.
struct RetryResult {
  std::string Config;  // the configuration item's text, "WireCrypt=Enabled"
  bool Passed = false;
  std::vector<std::int64_t> Codes;  // when it failed
  std::int64_t Milliseconds = 0;
};

struct Report {
  LibraryFacts Library;
  DatabaseFacts Database;
  std::array<StepResult, 6> Steps;
  // The diagnosis's causes, most likely first; empty when it named none or did not run.
  std::vector<Finding> Diagnosis;
  std::optional<ConnectionFacts> Connection;          // after a passing attach
  std::optional<ClientSettingsFacts> ClientSettings;  // once the diagnosis read them
  std::vector<RetryResult> Retries;                   // in the order made
  std::optional<std::int64_t> DiagnosisMilliseconds;  // the diagnosis's own time, once it ran
  // Whether the diagnosis's own probe of the server after a failed attach got Firebird's
  // answer; nothing where it made none. Not written in any output; --alive reads it.
  std::optional<bool> FirebirdAnswered;
  int TimeoutSeconds = 30;
  int Signal = 0;  // the signal that ended the run early (SIGINT, SIGTERM); 0 when none

  Report();
  StepResult& At(Step step) { return Steps[static_cast<std::size_t>(step)]; }
  const StepResult& At(Step step) const { return Steps[static_cast<std::size_t>(step)]; }
  // True when every step passed.
  bool Ok() const;
};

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

// One exit status and what it means, as the help, the manual page made from it and README.md's
// table say it.
struct ExitStatusRow {
  int Status;
  const char* Meaning;
};

// Every exit status, in rising order: the one list that --help's "Exit status:" sentence is
// made from, and that the tests hold the manual page and README.md's table to.
inline constexpr std::array ExitStatuses = {
    ExitStatusRow{PassedStatus, "every step passed"},
    ExitStatusRow{UsageErrorStatus, "a usage error"},
    ExitStatusRow{LoadFailedStatus, "the library would not load"},
    ExitStatusRow{ResolveFailedStatus, "an entry point is missing"},
    ExitStatusRow{AttachFailedStatus, "the attach (or the detach) failed"},
    ExitStatusRow{InfoFailedStatus, "the information call failed"},
    ExitStatusRow{TransactionFailedStatus, "the transaction failed"},
    ExitStatusRow{TimeoutStatus, "a step ran past the timeout"},
    ExitStatusRow{UnwrittenReportStatus,
                  "the report (or the help) could not be written in full to the standard output "
                  "(closed, full or a pipe with no reader; one line on the standard error says "
                  "why)"},
    ExitStatusRow{InterruptStatus, "SIGINT (Ctrl+C) ended the run"},
    ExitStatusRow{TerminateStatus, "SIGTERM ended the run"},
};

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

// "With several targets the exit status is the worst of theirs, in this order: 2, 3, 7, 4, 6, 5,
// 0.", from WorstStatusFirst.
std::string WorstStatusSentence();

// "Exit status: 0 every step passed, 1 a usage error, ..., 143 SIGTERM ended the run.", from
// ExitStatuses.
std::string ExitStatusSentence();

// The program's exit status for `report` (see ExitStatuses): SignalStatusBase plus the
// signal's number when a signal ended the run; PassedStatus when every step passed; otherwise
// the status of the first step that did not pass, TimeoutStatus for a step that ran past the
// timeout. The program ends with UnwrittenReportStatus instead when it could not write its
// report (or its help) in full.
int ExitStatus(const Report& report);

}  // namespace check
