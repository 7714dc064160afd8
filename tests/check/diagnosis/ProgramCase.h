// One real failure as the built checker reports it, held to the library's own words, its
// causes, its exit status, its fix's key words and the cause rules: the table's row and the
// checks that every row gets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace check::diagnosis {

using json = nlohmann::json;

// A client configuration root of its own (its firebird.conf holds `settings`) under `folder`,
// and the environment that uses it, with the password the attach sends.
class CaseClient {
 public:
  CaseClient(const std::string& folder, const std::string& name, const std::string& password,
             const std::string& settings = "");
  // The environment with `changes` made to it.
  std::map<std::string, std::string> With(const std::map<std::string, std::string>& changes) const;
  const std::map<std::string, std::string>& Environment() const { return environment_; }
  const std::string& Password() const { return password_; }

 private:
  std::map<std::string, std::string> environment_;
  std::string password_;
};

struct ProgramCase {
  const char* What;
  std::string Name;
  std::string User;
  std::string Password;             // empty: the client's
  std::vector<std::int64_t> Codes;  // the attach's codes, as measured
  std::vector<const char*> Causes;  // the first causes, in order
  std::vector<const char*> Absent;  // causes it must not name
  int ExitCode;
  std::vector<const char*> FixWords;  // words the first cause's fix holds
  std::string Library = "";           // empty: Firebird's own client library
  // The attach step's codes, messages and SQLSTATE are those of Firebird's own library, made
  // in an attach of its own with the same client: false where the library is the bridge.
  bool LibraryOwnWords = true;
  int Timeout = 10;
  // A command that runs both attaches, the checker's and the library's own, such as unshare
  // with a mount over a folder; empty: they run as they are.
  std::vector<std::string> Wrapper = {};
};

// Runs the checker (--json) for `c` with `client`, checks the report against the row, and
// returns the report (one with no steps and no diagnosis when it wrote no JSON: the test
// failed then).
json ExpectCase(const ProgramCase& c, const CaseClient& client);

// The causes of a report, in order.
std::vector<std::string> CauseKeys(const json& report);

// This process's name as the system gives it (/proc/self/comm).
std::string ThisProgramsName();

}  // namespace check::diagnosis
