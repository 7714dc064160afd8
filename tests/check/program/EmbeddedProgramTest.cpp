// ibapicheck on the real engine embedded, through the bridge and directly: every fact equal to
// what the same items answer without the checker, and names shown as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "check/report/TextAndJson.h"
#include "interface/ClientCodes.h"
#include "tests/check/program/ProgramReport.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;
using namespace programtest;
using nlohmann::json;

const std::string Checker = CheckerProgram();

// ---- The real engine, embedded --------------------------------------------------------------

// What isql-fb says about the database with SHOW VERSION, SHOW DATABASE and SHOW SQL DIALECT.
struct IsqlFacts {
  std::string FirebirdVersion;  // the quoted version of its "Server version" line
  std::string PageSize;
  std::string Ods;
  std::string Created;  // as "YYYY-MM-DDTHH:MM:SS"
  std::string Dialect;
};

std::string Match(const std::string& text, const char* pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

IsqlFacts AskIsql(const std::string& database) {
  const ProgramRun run =
      RunProgram({ISQL_PROGRAM, "-z", "-q", database, "-user", "SYSDBA"}, {},
                 "SHOW VERSION; SHOW DATABASE; SHOW SQL DIALECT;\n", std::chrono::seconds(60));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  IsqlFacts facts;
  facts.FirebirdVersion = Match(run.Output, R"(\(access method\), version "([^"]+)\")");
  facts.PageSize = Match(run.Output, R"(PAGE_SIZE (\d+))");
  facts.Ods = Match(run.Output, R"(ODS = (\d+\.\d+))");
  facts.Dialect = Match(run.Output, R"(database SQL dialect is: (\d+))");
  std::tm created{};
  std::istringstream in(Match(run.Output, R"(Creation date: ([^\n]+))"));
  in >> std::get_time(&created, "%b %d, %Y %H:%M:%S");
  if (!in.fail()) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &created);
    facts.Created = text;
  }
  EXPECT_FALSE(facts.FirebirdVersion.empty() || facts.PageSize.empty() || facts.Ods.empty() ||
               facts.Dialect.empty() || facts.Created.empty())
      << "isql's answer was not understood:\n"
      << run.Output;
  return facts;
}

class Embedded : public testing::TestWithParam<Route> {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    database_ = folder_->Path() + "/check.fdb";
    ASSERT_TRUE(CreateDatabase(database_));
    isql_ = AskIsql(database_);
    const DirectOnFirebird onFirebird;
    routines_ = ReadFacts(database_, "SYSDBA", "");
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string database_;
  static inline IsqlFacts isql_;
  static inline DatabaseFacts routines_;
};

TEST_P(Embedded, EveryFactEqualsWhatTheItemsAnswerWithoutTheChecker) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--json", "--user", "SYSDBA", database_});
  const ProgramRun run = RunChecker(arguments, {{"DatabasePassword", "ignored-by-the-engine"}});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const json report = ParseJsonReport(run);
  ExpectDocumentedTypes(report);
  EXPECT_EQ(report["ok"], true);
  const json& db = report["database"];
  EXPECT_EQ(db["name"], database_);
  EXPECT_EQ(db["user"], "SYSDBA");
  ASSERT_FALSE(db["server_version"].empty()) << db.dump();
  EXPECT_EQ(db["server_version"][0], routines_.Version);
  EXPECT_EQ(db["site"], routines_.Site);
  EXPECT_EQ(db["file"], database_);
  EXPECT_EQ(db["hosts"], json::array()) << "an embedded attachment names no further hosts";
  ASSERT_FALSE(db["firebird_version"].empty()) << db.dump();
  EXPECT_EQ(db["firebird_version"][0], isql_.FirebirdVersion);
  EXPECT_EQ(std::to_string(db["page_size"].get<long long>()), isql_.PageSize);
  EXPECT_EQ(db["ods"], isql_.Ods);
  EXPECT_EQ(std::to_string(db["dialect"].get<long long>()), isql_.Dialect);
  EXPECT_EQ(db["created"].get<std::string>().substr(0, 19), isql_.Created);
  EXPECT_EQ(db["implementation"].size(), 1u) << db.dump();
  for (const json& step : report["steps"]) {
    EXPECT_EQ(step["status"], "ok") << step.dump();
  }
  EXPECT_EQ(report["library"]["entry_points"]["found"], 26);
  // A passing SYSDBA login gets every health fact; the size is the file's on disk, and the gaps
  // are the differences of the numbers beside them.
  const json& health = report["health"];
  for (const auto& [name, value] : health.items()) {
    EXPECT_FALSE(value.is_null()) << name << " in " << health.dump();
  }
  EXPECT_EQ(health["size"].get<long long>(),
            static_cast<long long>(std::filesystem::file_size(database_)))
      << health.dump();
  EXPECT_EQ(health["page_size"], db["page_size"]);
  EXPECT_EQ(health["next_gap"].get<long long>(),
            health["next_transaction"].get<long long>() - health["oldest_active"].get<long long>());
  EXPECT_EQ(health["oat_gap"].get<long long>(), health["oldest_active"].get<long long>() -
                                                    health["oldest_interesting"].get<long long>());
  EXPECT_EQ(health["attachments"], 1) << "only the checker's own attachment is open";
  EXPECT_EQ(health["forced_writes"], true) << "a new database writes through";
}

TEST_P(Embedded, TheTextSaysTheSameInEightyColumns) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--user", "SYSDBA", database_});
  const ProgramRun run = RunChecker(arguments, {{"DatabasePassword", "ignored-by-the-engine"}});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("  Server version  " + routines_.Version + "\n"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("  Page size       " + isql_.PageSize + "\n"), std::string::npos);
  EXPECT_NE(run.Output.find("Result: every step passed."), std::string::npos);
  std::istringstream lines(run.Output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > check::TextWidth) {
      EXPECT_EQ(line.find(' ', 18), std::string::npos) << "a line of several words past 80:\n"
                                                       << line;
    }
  }
}

TEST_P(Embedded, SaysWhichLibraryWasLoadedAndWhatIsBehindIt) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.insert(arguments.end(), {"--json", database_});
  const json library = ParseJsonReport(RunChecker(arguments))["library"];
  const std::string firebird = std::filesystem::canonical(FIREBIRD_CLIENT_LIBRARY).string();
  if (std::string(GetParam().name) == "Bridge") {
    EXPECT_EQ(library["path"],
              std::filesystem::path(Checker).parent_path().string() + "/gds32.dll");
    EXPECT_EQ(library["behind"], firebird);
  } else {
    EXPECT_EQ(library["path"], firebird);
    EXPECT_TRUE(library["behind"].is_null()) << library.dump();
    EXPECT_EQ(library["client_version"], routines_.Version)
        << "Firebird 3's client version is its engine's version text";
    for (const auto& [name, present] : library["optional"].items()) {
      EXPECT_EQ(present, true) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, Embedded,
                         testing::Values(Route{"Bridge", {}},
                                         Route{"Direct", {"--library", "libfbclient.so.2"}}),
                         RouteName);

// ---- The bridge's own failures are not the file's ---------------------------------------------

// The bridge reports each failure of its own under isc_random, the code the engine gives a cut
// file too: through the real bridge, a settings typo and a name that leads through a loop of
// links fail the attach, and the diagnosis names no truncated database for a file that is whole.
TEST_P(Embedded, ABridgeFailureIsNeverDiagnosedAsATruncatedFile) {
  if (std::string(GetParam().name) != "Bridge") {
    GTEST_SKIP() << "only the bridge writes failures of its own";
  }
  const std::string bridge = folder_->Path() + "/own-failure";
  std::filesystem::create_directories(bridge + "/loop");
  std::filesystem::copy_file(std::filesystem::path(Checker).parent_path() / "gds32.dll",
                             bridge + "/gds32.dll",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(bridge + "/loop/here");
  std::filesystem::create_symlink(bridge + "/loop/here", bridge + "/loop/here");
  struct OwnFailure {
    const char* what;
    std::string settings;
    std::string database;
  };
  const std::vector<OwnFailure> failures = {
      {"a settings typo", "timout = 10\n", database_},
      {"a name through a loop of links", "", bridge + "/loop/here/check.fdb"},
  };
  for (const OwnFailure& failure : failures) {
    SCOPED_TRACE(failure.what);
    WriteFile(bridge + "/gds32.conf", failure.settings);
    const ProgramRun run = RunChecker(
        {"--json", "--library", bridge + "/gds32.dll", "--user", "SYSDBA", failure.database});
    const json report = ParseJsonReport(run);
    bool failedOwn = false;
    for (const json& step : report["steps"]) {
      for (const json& code : step.value("codes", json::array())) {
        failedOwn = failedOwn || code == client_codes::isc_random;
      }
    }
    EXPECT_TRUE(failedOwn) << "the bridge's own code, isc_random, in no step:\n" << run.Output;
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    for (const json& cause : report["diagnosis"]) {
      EXPECT_NE(cause["cause"], "truncated_database") << run.Output;
    }
  }
}

// ---- Names that would drive the terminal ----------------------------------------------------

// Fails, naming the first one, where `output` holds a byte below 0x20 other than line end and
// tab, or DEL.
testing::AssertionResult HoldsNoControlByte(const std::string& output) {
  for (std::size_t at = 0; at < output.size(); ++at) {
    const auto byte = static_cast<unsigned char>(output[at]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
      return testing::AssertionFailure()
             << "byte " << static_cast<int>(byte) << " at " << at << " in:\n"
             << output;
    }
  }
  return testing::AssertionSuccess();
}

// A real database file whose name holds a title sequence, a colour sequence, runs of blanks and
// a line end, made by isql under a plain name and then renamed. (The client library refuses a
// name that is no valid UTF-8 before it looks for the file, "Cannot transliterate character
// between character sets", so such a name shows in the report's Name alone.)
class ShownNames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    const std::string plain = folder_->Path() + "/plain.fdb";
    ASSERT_TRUE(CreateDatabase(plain));
    std::filesystem::rename(plain, folder_->Path() + "/" + Odd);
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static inline const std::string Odd = "x  y\x1b]0;owned\x07\x1b[41m\n.fdb";
  static inline const std::string OddShown = "x  y\\x1b]0;owned\\x07\\x1b[41m\\x0a.fdb";
  static inline const std::string Latin1 = "caf\xe9.fdb";
  static inline std::unique_ptr<TemporaryFolder> folder_;
};

TEST_F(ShownNames, TheTextShowsTheNamesEscapedExactlyAsTheyAre) {
  const std::string database = folder_->Path() + "/" + Odd;
  const std::string shown = folder_->Path() + "/" + OddShown;
  const ProgramRun run = RunChecker({"--user", "SYSDBA", database});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(HoldsNoControlByte(run.Output));
  EXPECT_NE(
      run.Output.find("\nDatabase\n  Name            " + shown + "\n  User            SYSDBA\n"),
      std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("\n  File            " + shown + "\n  Site            "),
            std::string::npos)
      << "the engine's own answer for the file, escaped the same way:\n"
      << run.Output;

  // A file that is not there, and a user whose name colours the terminal: the library's
  // message quotes the name, and the step shows it escaped on one line.
  const ProgramRun missing =
      RunChecker({"--user", "SYS\x1b[41mDBA", folder_->Path() + "/gone\x1b[41m  .fdb"});
  EXPECT_EQ(missing.ExitCode, 4) << missing.Output;
  EXPECT_TRUE(HoldsNoControlByte(missing.Output));
  EXPECT_NE(missing.Output.find("\n  User            SYS\\x1b[41mDBA\n"), std::string::npos)
      << missing.Output;
  EXPECT_NE(missing.Output.find("\n    I/O error during \"open\" operation for file \"" +
                                folder_->Path() + "/gone\\x1b[41m  .fdb\"\n"),
            std::string::npos)
      << missing.Output;

  const ProgramRun latin1 = RunChecker({"--user", "SYSDBA", folder_->Path() + "/" + Latin1});
  EXPECT_EQ(latin1.ExitCode, 4) << latin1.Output;
  EXPECT_EQ(latin1.Output.find('\xe9'), std::string::npos) << "a byte that is no UTF-8 was shown";
  EXPECT_NE(latin1.Output.find("\n  Name            " + folder_->Path() + "/caf\\xe9.fdb\n"),
            std::string::npos)
      << latin1.Output;
}

TEST_F(ShownNames, TheJsonCarriesTheNamesWithControlsEscapedAndNoUtf8Replaced) {
  const ProgramRun run = RunChecker({"--json", "--user", "SYSDBA", folder_->Path() + "/" + Odd});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(HoldsNoControlByte(run.Output));
  EXPECT_NE(run.Output.find("/x  y\\u001b]0;owned\\u0007\\u001b[41m\\n.fdb\""), std::string::npos)
      << run.Output;
  const json report = ParseJsonReport(run);
  EXPECT_EQ(report["database"]["name"], folder_->Path() + "/" + Odd);
  EXPECT_EQ(report["database"]["file"], folder_->Path() + "/" + Odd);

  const json latin1 =
      ParseJsonReport(RunChecker({"--json", "--user", "SYSDBA", folder_->Path() + "/" + Latin1}));
  EXPECT_EQ(latin1["database"]["name"], folder_->Path() + "/caf\xef\xbf\xbd.fdb")
      << "the byte that is no UTF-8 is U+FFFD";
}

}  // namespace
