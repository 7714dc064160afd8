// What one run of the command-line check found: the library, the database and each step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  std::optional<int> Found;                            // entry points found, of 26, once looked up
  std::vector<std::string> Missing;                    // in the table's order
  std::vector<std::pair<std::string, bool>> Optional;  // name and presence, in the order above
  std::optional<std::string> ClientVersion;            // nothing when the library wrote none
  std::optional<std::string> Behind;                   // the Firebird library behind a bridge
};

// Where the attach's password came from. None: no password item was sent and ISC_PASSWORD
// was not set either.
enum class PasswordFrom { None, Setting, Prompt, Environment };

// "none", "DatabasePassword", "prompt" or "ISC_PASSWORD", as reports show it.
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
};

struct Report {
  LibraryFacts Library;
  DatabaseFacts Database;
  std::array<StepResult, 6> Steps;
  int TimeoutSeconds = 30;
  int Signal = 0;  // the signal that ended the run early (SIGINT, SIGTERM); 0 when none

  Report();
  StepResult& At(Step step) { return Steps[static_cast<std::size_t>(step)]; }
  const StepResult& At(Step step) const { return Steps[static_cast<std::size_t>(step)]; }
  // True when every step passed.
  bool Ok() const;
};

// The program's exit status for `report`: 128 plus the signal's number when a signal ended the
// run (130 SIGINT, 143 SIGTERM); 0 when every step passed; otherwise the status of the first
// step that did not pass: 2 load, 3 resolve, 4 attach (and detach), 5 info, 6 transaction,
// and 7 for any step that ran past the timeout. The program ends with 8 instead of 0 to 7 when
// it could not write its report (or its help) in full.
int ExitStatus(const Report& report);

// The exit status of a usage error.
inline constexpr int UsageErrorStatus = 1;
inline constexpr int TimeoutStatus = 7;
// The standard output was closed, full or a broken pipe: the report did not get through.
inline constexpr int UnwrittenReportStatus = 8;
// A run that a signal ended exits with this plus the signal's number, as a shell reports it.
inline constexpr int SignalStatusBase = 128;

}  // namespace check
