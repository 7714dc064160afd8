// The health numbers against a real server: a transaction held open by isql-fb, others committed
// beside it, and the checker's transaction numbers and gaps compared with what MON$DATABASE says
// at the same moment; the plugin's named thresholds judging them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using nlohmann::json;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;

// The transactions committed beside the held one.
constexpr int Committed = 40;

struct MonDatabase {
  long long OldestInteresting = -1;
  long long OldestActive = -1;
  long long OldestSnapshot = -1;
  long long Next = -1;
};

class HealthServer : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<SuiteServer>("/data/health.fdb"); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  static std::string Target() { return server_->Address() + ":" + server_->Database(); }

  // isql-fb's login through the environment, so that no password stands on a command line.
  static std::map<std::string, std::string> IsqlLogin() {
    return {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server_->Password()}};
  }

  static ProgramRun Isql(const std::string& input) {
    return RunProgram({ISQL_PROGRAM, "-q", Target()}, IsqlLogin(), input, std::chrono::seconds(60));
  }

  static ProgramRun Check(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {Checker, "--library", Client, "--user", "SYSDBA"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(Target());
    return RunProgram(command, {{"DatabasePassword", server_->Password()}}, "",
                      std::chrono::seconds(60));
  }

  // MON$DATABASE's four transaction numbers, read by isql-fb in a transaction of its own.
  static MonDatabase ReadMonDatabase() {
    const ProgramRun run = Isql(
        "SELECT 'mon', MON$OLDEST_TRANSACTION, MON$OLDEST_ACTIVE, MON$OLDEST_SNAPSHOT, "
        "MON$NEXT_TRANSACTION FROM MON$DATABASE;\n");
    std::smatch match;
    MonDatabase mon;
    if (std::regex_search(run.Output, match,
                          std::regex(R"(mon\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))"))) {
      mon = {std::stoll(match[1]), std::stoll(match[2]), std::stoll(match[3]),
             std::stoll(match[4])};
    } else {
      ADD_FAILURE() << "isql-fb's answer from MON$DATABASE was not understood:\n" << run.Output;
    }
    return mon;
  }

  static inline std::unique_ptr<SuiteServer> server_;
};

TEST_F(HealthServer, TheGapsOfAHeldTransactionEqualMonDatabasesAndTheThresholdsJudgeThem) {
  // A transaction that stays open while the test works beside it: isql-fb keeps its session's
  // transaction until its input ends.
  HeldProgram holder({ISQL_PROGRAM, "-q", Target()}, IsqlLogin(),
                     "SELECT 'he' || 'ld' FROM RDB$DATABASE;\n");
  ASSERT_TRUE(holder.WaitForOutput("held", std::chrono::seconds(30)));
  std::string commits;
  for (int i = 0; i < Committed; ++i) {
    commits += "SELECT 1 FROM RDB$DATABASE;\nCOMMIT;\n";
  }
  const ProgramRun committed = Isql(commits);
  ASSERT_EQ(committed.ExitCode, 0) << committed.Output;

  const ProgramRun checked = Check({"--format", "json"});
  const MonDatabase mon = ReadMonDatabase();
  ASSERT_EQ(checked.ExitCode, 0) << checked.Output;
  const json health = json::parse(checked.Output).at("health");
  ASSERT_TRUE(health.is_object()) << checked.Output;
  SCOPED_TRACE("MON$DATABASE: " + std::to_string(mon.OldestInteresting) + " " +
               std::to_string(mon.OldestActive) + " " + std::to_string(mon.OldestSnapshot) + " " +
               std::to_string(mon.Next) + "; the checker: " + health.dump());
  // The held transaction pins the oldest active and the oldest interesting below it: both the
  // same in either reading.
  EXPECT_EQ(health.at("oldest_active").get<long long>(), mon.OldestActive);
  EXPECT_EQ(health.at("oldest_interesting").get<long long>(), mon.OldestInteresting);
  EXPECT_EQ(health.at("oat_gap").get<long long>(), mon.OldestActive - mon.OldestInteresting);
  // The next transaction moves only by the checker's own transaction and isql-fb's read after
  // it: the next gap is MON$DATABASE's, less those few, and holds every commit beside it.
  const long long nextGap = health.at("next_gap").get<long long>();
  EXPECT_GE(nextGap, Committed);
  EXPECT_LE(nextGap, mon.Next - mon.OldestActive);
  EXPECT_GE(nextGap, mon.Next - mon.OldestActive - 4);
  EXPECT_EQ(health.at("attachments"), 2) << "the holder's attachment and the checker's own";

  // A critical range that holds the value alerts; the plugin names it and exits 2. One beside
  // it leaves the plugin OK.
  const std::string oatGap = std::to_string(mon.OldestActive - mon.OldestInteresting);
  const ProgramRun critical = Check({"--format", "nagios", "--warning", "next_gap=1000000",
                                     "--critical", "oat_gap=@" + oatGap + ":" + oatGap});
  EXPECT_EQ(critical.ExitCode, 2) << critical.Output;
  EXPECT_EQ(critical.Output.rfind("FIREBIRD CRITICAL - ", 0), 0u) << critical.Output;
  EXPECT_NE(critical.Output.find("past the critical threshold oat_gap=@" + oatGap + ":" + oatGap +
                                 " (oat_gap " + oatGap + ")"),
            std::string::npos)
      << critical.Output;
  EXPECT_NE(critical.Output.find("'oat_gap'=" + oatGap + ";;@" + oatGap + ":" + oatGap + ";0"),
            std::string::npos)
      << critical.Output;
  const std::string past = std::to_string(Committed - 1);
  const ProgramRun warning = Check({"--format", "nagios", "--warning", "next_gap=" + past});
  EXPECT_EQ(warning.ExitCode, 1) << warning.Output;
  EXPECT_NE(warning.Output.find("past the warning threshold next_gap=" + past), std::string::npos)
      << warning.Output;
  const ProgramRun ok = Check(
      {"--format", "nagios", "--critical",
       "oat_gap=@" + std::to_string(mon.OldestActive - mon.OldestInteresting + 1000) + ":1000000"});
  EXPECT_EQ(ok.ExitCode, 0) << ok.Output;
  EXPECT_EQ(holder.Finish(), 0);
}

}  // namespace
