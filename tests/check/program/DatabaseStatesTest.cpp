// The shutdown mode and the backup state against the real engine: databases put in each state
// by Debian's gfix and nbackup, checked embedded by an administrator's login (the header page)
// and by ordinary logins (MON$DATABASE): the database's owner and a user who owns nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/report/HealthTable.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;
using nlohmann::json;

class DatabaseStates : public testing::Test {
 protected:
  void SetUp() override {
    database_ = folder_.Path() + "/states.fdb";
    // Owned by an ordinary user, who may still attach to it shut down where others may not.
    const ProgramRun created = RunProgram(
        {ISQL_PROGRAM, "-q", "-bail"}, Environment(),
        "CREATE DATABASE '" + database_ + "' USER '" + Owner + "';\n", std::chrono::seconds(60));
    ASSERT_EQ(created.ExitCode, 0) << created.Output;
  }

  std::map<std::string, std::string> Environment() const {
    return {{"FIREBIRD_LOCK", folder_.Path() + "/lock"},
            {"ISC_USER", "SYSDBA"},
            {"ISC_PASSWORD", "x"},
            {"DatabasePassword", "x"}};
  }

  // Runs a Firebird tool on the database; fails the test with its output when it fails.
  void Tool(std::vector<std::string> arguments) {
    arguments.push_back(database_);
    const ProgramRun run = RunProgram(arguments, Environment(), "", std::chrono::seconds(60));
    EXPECT_EQ(run.ExitCode, 0) << arguments[0] << " " << arguments[1] << ": " << run.Output;
  }

  ProgramRun Check(const std::string& user, const std::string& format) {
    return RunProgram({IBAPICHECK_PATH, "--library", FIREBIRD_CLIENT_LIBRARY, "--user", user,
                       "--format", format, database_},
                      Environment(), "", std::chrono::seconds(60));
  }

  // The checker's health.shutdown and health.backup for `user`, as JSON (null when not known).
  std::pair<json, json> States(const std::string& user) {
    const ProgramRun run = Check(user, "json");
    EXPECT_EQ(run.ExitCode, 0) << user << ": " << run.Output;
    const json parsed = json::parse(run.Output, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("health") || !parsed["health"].is_object()) {
      ADD_FAILURE() << user << "'s answer has no health object:\n" << run.Output;
      return {};
    }
    return {parsed["health"].value("shutdown", json("absent")),
            parsed["health"].value("backup", json("absent"))};
  }

  static constexpr const char* Owner = "OWNER";

  TemporaryFolder folder_;
  std::string database_;
};

TEST_F(DatabaseStates, EachShutdownModeThatLetsAnAdministratorInIsReported) {
  EXPECT_EQ(States("SYSDBA"), std::make_pair(json("online"), json("normal")));
  // A full shutdown lets no one in, an administrator neither: it is never reported by a check.
  for (const char* mode : {"multi", "single"}) {
    SCOPED_TRACE(mode);
    Tool({GFIX_PROGRAM, "-shut", mode, "-force", "0"});
    EXPECT_EQ(States("SYSDBA"), std::make_pair(json(mode), json("normal")));
    Tool({GFIX_PROGRAM, "-online", "normal"});
  }
  EXPECT_EQ(States("SYSDBA").first, json("online")) << "gfix -online left it shut";
}

TEST_F(DatabaseStates, TheOwnerSeesTheShutdownModesThatLetItInFromMonDatabase) {
  EXPECT_EQ(States(Owner), std::make_pair(json("online"), json("normal")));
  // Measured on 3.0.11: multi and single let the owner in, and no other ordinary user.
  for (const char* mode : {"multi", "single"}) {
    SCOPED_TRACE(mode);
    Tool({GFIX_PROGRAM, "-shut", mode, "-force", "0"});
    EXPECT_EQ(States(Owner), std::make_pair(json(mode), json("normal")));
    const ProgramRun other = Check("NOBODY", "json");
    EXPECT_NE(other.ExitCode, 0) << "a shut-down database let a user in who owns nothing:\n"
                                 << other.Output;
    Tool({GFIX_PROGRAM, "-online", "normal"});
  }
  EXPECT_EQ(States(Owner).first, json("online")) << "gfix -online left it shut";
}

TEST_F(DatabaseStates, ALockedDatabaseIsStalledForEveryLoginUntilItIsUnlocked) {
  const auto* backup = check::monitoring::FindHealthRow("backup");
  ASSERT_NE(backup, nullptr);
  const std::string sample =
      std::string("\n") + backup->Series.Name + "{target=\"" + database_ + "\"} ";
  // The administrator reads the header page; the others, who may not, read MON$DATABASE.
  for (const char* user : {"SYSDBA", "NOBODY"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(States(user), std::make_pair(json("online"), json("normal")));
    const ProgramRun normal = Check(user, "prometheus");
    EXPECT_NE(normal.Output.find(sample + "0\n"), std::string::npos) << normal.Output;
  }
  Tool({NBACKUP_PROGRAM, "-L"});
  for (const char* user : {"SYSDBA", "NOBODY"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(States(user), std::make_pair(json("online"), json("stalled")));
    // Every form carries it: the plugin's data and the exposition as the state's code.
    const ProgramRun nagios = Check(user, "nagios");
    EXPECT_NE(nagios.Output.find("'backup'=1;;;0"), std::string::npos) << nagios.Output;
    const ProgramRun prometheus = Check(user, "prometheus");
    EXPECT_NE(prometheus.Output.find(sample + "1\n"), std::string::npos) << prometheus.Output;
    const ProgramRun text = Check(user, "text");
    EXPECT_NE(text.Output.find("stalled"), std::string::npos) << text.Output;
  }

  Tool({NBACKUP_PROGRAM, "-N"});
  EXPECT_EQ(States("SYSDBA"), std::make_pair(json("online"), json("normal")));
  EXPECT_EQ(States("NOBODY"), std::make_pair(json("online"), json("normal")));
}

}  // namespace
