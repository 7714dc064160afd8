// What one run of the command-line check found: the library, the database, each step and the
// diagnosis's findings. Plain data: nothing here fails but an allocation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/run/DiagnosisFindings.h"
#include "check/run/Firebird4Items.h"
#include "check/run/HealthInfo.h"
#include "check/run/Steps.h"

namespace check {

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
  HealthFacts Health;                           // the health items, read in the same call
  Firebird4Facts Since40;                       // the items Firebird 4.0 added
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

}  // namespace check
