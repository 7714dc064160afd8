// ibapicheck as a program: files that are no library of this system, the command line, the
// real engine embedded (through the bridge and directly) and a real server on 127.0.0.1,
// compared with what the same items answer without the checker.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "check/CheckOutput.h"
#include "check/CheckPlatform.h"
#include "check/CheckRun.h"
#include "check/Password.h"
#include "tests/bridge/EngineSupport.h"
#include "tests/bridge/FirebirdServer.h"

extern char** environ;

namespace {

using namespace enginetest;
using nlohmann::json;

const std::string Checker = IBAPICHECK_PATH;

ProgramRun RunChecker(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {},
                      std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::vector<std::string> command = {Checker};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment, "", limit);
}

// The JSON object of a --json run; a failure names the output when it is not one.
json ParsedJson(const ProgramRun& run) {
  try {
    return json::parse(run.Output);
  } catch (const json::exception& error) {
    ADD_FAILURE() << "not one JSON object (" << error.what() << "):\n" << run.Output;
    return json::object();
  }
}

// Fails, naming the member, where `report` lacks a member of the documented type.
void ExpectDocumentedTypes(const json& report) {
  const auto text = [](const json& v) { return v.is_string(); };
  const auto textOrNull = [](const json& v) { return v.is_string() || v.is_null(); };
  const auto number = [](const json& v) { return v.is_number_integer(); };
  const auto numberOrNull = [](const json& v) { return v.is_number_integer() || v.is_null(); };
  const auto texts = [](const json& v) {
    if (!v.is_array()) {
      return false;
    }
    for (const json& item : v) {
      if (!item.is_string()) {
        return false;
      }
    }
    return true;
  };
  const auto textsOrNull = [&](const json& v) { return v.is_null() || texts(v); };
  const auto expect = [](const json& parent, const char* name, auto is) {
    ASSERT_TRUE(parent.contains(name)) << "no member " << name << " in " << parent.dump();
    EXPECT_TRUE(is(parent[name])) << name << " is " << parent[name].dump();
  };
  EXPECT_EQ(report.size(), 4u) << report.dump();
  expect(report, "ok", [](const json& v) { return v.is_boolean(); });
  const json& library = report["library"];
  EXPECT_EQ(library.size(), 10u) << library.dump();
  expect(library, "name", text);
  expect(library, "path", textOrNull);
  expect(library, "error", textOrNull);
  expect(library, "explanation", textOrNull);
  expect(library, "searched", texts);
  expect(library, "others", texts);
  expect(library, "entry_points", [](const json& v) { return v.is_object(); });
  expect(library["entry_points"], "found", number);
  expect(library["entry_points"], "missing", texts);
  expect(library, "optional", [](const json& v) {
    bool all = v.is_object() && v.size() == 4;
    for (const auto& [name, present] : v.items()) {
      all = all && present.is_boolean();
    }
    return all;
  });
  expect(library, "client_version", textOrNull);
  expect(library, "behind", textOrNull);
  const json& database = report["database"];
  EXPECT_EQ(database.size(), 12u) << database.dump();
  expect(database, "name", text);
  expect(database, "user", text);
  expect(database, "server_version", textsOrNull);
  expect(database, "firebird_version", textsOrNull);
  expect(database, "file", textOrNull);
  expect(database, "site", textOrNull);
  expect(database, "hosts", textsOrNull);
  expect(database, "implementation", [](const json& v) { return v.is_null() || v.is_array(); });
  expect(database, "ods", textOrNull);
  expect(database, "page_size", numberOrNull);
  expect(database, "dialect", numberOrNull);
  expect(database, "created", textOrNull);
  const json& steps = report["steps"];
  ASSERT_TRUE(steps.is_array());
  ASSERT_EQ(steps.size(), 6u);
  const char* names[] = {"load", "resolve", "attach", "info", "transaction", "detach"};
  for (std::size_t i = 0; i < 6; ++i) {
    const json& step = steps[i];
    EXPECT_EQ(step.size(), 6u) << step.dump();
    EXPECT_EQ(step["name"], names[i]);
    expect(step, "status", [](const json& v) {
      return v == "ok" || v == "failed" || v == "timeout" || v == "interrupted" || v == "not run";
    });
    expect(step, "ms", number);
    expect(step, "messages", texts);
    expect(step, "codes", [](const json& v) {
      bool all = v.is_array();
      for (const json& code : v) {
        all = all && code.is_number_integer();
      }
      return all;
    });
    expect(step, "sqlstate", textOrNull);
  }
}

// ---- Files that are no library of this system ----------------------------------------------

struct NotALibraryCase {
  const char* what;
  std::string file;
  std::string sentence;
};

// A Windows DLL's headers as far as a loader reads them: "MZ", the PE signature at 0x40, an
// i386 file header and a 32-bit optional header.
std::string WindowsDllBytes() {
  std::string bytes(0x40 + 24 + 2 + 200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = 0x4c;
  bytes[0x45] = 0x01;
  bytes[0x40 + 24] = 0x0b;
  bytes[0x40 + 25] = 0x01;
  return bytes;
}

class NotALibrary : public testing::Test {
 protected:
  TemporaryFolder folder_;
};

TEST_F(NotALibrary, EachFileGivesItsSentenceAndStatusTwo) {
  const std::string dll = folder_.Path() + "/windows/gds32.dll";
  const std::string text = folder_.Path() + "/text/gds32.dll";
  std::filesystem::create_directories(folder_.Path() + "/windows");
  std::filesystem::create_directories(folder_.Path() + "/text");
  WriteFile(dll, WindowsDllBytes());
  WriteFile(text, "This is a text file with the client library's name.\n");
  const std::vector<NotALibraryCase> cases = {
      {"a 32-bit ELF library", ELF32_LIBRARY,
       "The file is a 32-bit library, but this program is 64-bit: it needs the 64-bit client "
       "library."},
      {"a Windows DLL", dll,
       "The file is a Windows DLL, which this system cannot load: it needs a client library "
       "built for this system."},
      {"a text file", text, "The file is not a library of this system at all."},
      {"a library whose dependency is gone", MISSING_DEPENDENCY_LIBRARY,
       "The library was found, but a library it needs is missing: " MISSING_DEPENDENCY_NAME "."},
  };
  for (const NotALibraryCase& c : cases) {
    const ProgramRun run = RunChecker({"--json", "--library", c.file});
    EXPECT_EQ(run.ExitCode, 2) << c.what << "\n" << run.Output;
    const json report = ParsedJson(run);
    EXPECT_EQ(report["library"]["explanation"], c.sentence) << c.what;
    EXPECT_TRUE(report["library"]["error"].is_string()) << c.what;
    EXPECT_TRUE(report["library"]["path"].is_null()) << c.what;
    EXPECT_EQ(report["steps"][0]["status"], "failed") << c.what;
    EXPECT_EQ(report["steps"][1]["status"], "not run") << c.what;

    const ProgramRun textRun = RunChecker({"--library", c.file});
    EXPECT_NE(textRun.Output.find("Result: the load step failed (exit status 2)."),
              std::string::npos)
        << textRun.Output;
  }
}

TEST_F(NotALibrary, NothingFoundListsTheFoldersSearchedInOrder) {
  const ProgramRun run = RunChecker({"--json", "--library", "no-such-client.dll"},
                                    {{"LD_LIBRARY_PATH", folder_.Path() + ":/nowhere"}});
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  const json report = ParsedJson(run);
  const json& searched = report["library"]["searched"];
  ASSERT_GE(searched.size(), 4u) << searched.dump();
  EXPECT_EQ(searched[0], std::filesystem::path(Checker).parent_path().string())
      << "the program's own folder comes first";
  EXPECT_EQ(searched[1], folder_.Path());
  EXPECT_EQ(searched[2], "/nowhere");
  EXPECT_EQ(report["library"]["explanation"], "No file named no-such-client.dll was found in the " +
                                                  std::to_string(searched.size()) +
                                                  " folders searched.");
}

// ---- The command line ---------------------------------------------------------------------

TEST(Usage, PasswordOptionIsRefusedSayingWhereAPasswordComesFrom) {
  const ProgramRun run = RunChecker({"--password", "Sup3rSecretValue", "/nowhere.fdb"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Output.find("DatabasePassword"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("Sup3rSecretValue"), std::string::npos) << run.Output;
}

TEST(Usage, UnknownOptionsAndBadValuesGetCli11sMessageAndStatusOne) {
  const ProgramRun unknown = RunChecker({"--frobnicate"});
  EXPECT_EQ(unknown.ExitCode, 1);
  EXPECT_NE(unknown.Output.find("The following argument was not expected: --frobnicate"),
            std::string::npos)
      << unknown.Output;
  const ProgramRun bad = RunChecker({"--timeout", "never"});
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_NE(bad.Output.find("--timeout"), std::string::npos) << bad.Output;
  const ProgramRun version = RunChecker({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output, "ibapicheck " IBAPICHECK_VERSION "\n");
}

// The window's own test shows that the original environment's text is overwritten too: the
// check takes the setting through the same function.
TEST(Usage, ThePasswordSettingIsTakenOutOfTheEnvironment) {
  setenv("DatabasePassword", "Take-Me-Out", 1);
  EXPECT_EQ(check::TakePasswordSetting("DatabasePassword"),
            std::optional<std::string>("Take-Me-Out"));
  EXPECT_EQ(std::getenv("DatabasePassword"), nullptr);
  EXPECT_EQ(check::TakePasswordSetting("DatabasePassword"), std::nullopt);
}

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

// The two ways the check reaches the engine: the bridge gds32.dll beside it, found by its bare
// name, and Firebird's own library named on the command line.
struct Route {
  const char* name;
  std::vector<std::string> arguments;
};

std::string RouteName(const testing::TestParamInfo<Route>& route) { return route.param.name; }

class Embedded : public testing::TestWithParam<Route> {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    database_ = folder_->Path() + "/check.fdb";
    const ProgramRun made =
        RunProgram({ISQL_PROGRAM, "-q"}, {}, "CREATE DATABASE '" + database_ + "' USER 'SYSDBA';\n",
                   std::chrono::seconds(60));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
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
  const json report = ParsedJson(run);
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
  const json library = ParsedJson(RunChecker(arguments))["library"];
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

// ---- A real server on 127.0.0.1 ---------------------------------------------------------------

class Server : public testing::TestWithParam<Route> {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    password_ = NewPassword();
    const std::string database = folder_->Path() + "/data/check.fdb";
    std::filesystem::create_directories(folder_->Path() + "/data");
    server_ = std::make_unique<FirebirdServer>();
    started_ = server_->Start(folder_->Path(), password_, database);
    remote_ = "127.0.0.1/" + std::to_string(server_->Port()) + ":" + database;
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(started_) << "the server did not start"; }

  ProgramRun Check(const std::string& password, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"--json", "--user", "SYSDBA", remote_});
    return RunChecker(arguments, {{"DatabasePassword", password}});
  }

  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string password_;
  static inline std::string remote_;
  static inline std::unique_ptr<FirebirdServer> server_;
  static inline bool started_ = false;
};

TEST_P(Server, TheRightPasswordPassesEveryStepAndIsInNoOutput) {
  const ProgramRun run = Check(password_);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find(password_), std::string::npos) << "the password was shown";
  const json report = ParsedJson(run);
  ExpectDocumentedTypes(report);
  EXPECT_EQ(report["database"]["site"], HostName());
  EXPECT_FALSE(report["database"]["hosts"].empty()) << "a remote attachment names more hosts";
}

TEST_P(Server, AWrongPasswordFailsTheAttachInTheServersWords) {
  const std::string wrong = NewPassword();
  const ProgramRun run = Check(wrong);
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  EXPECT_EQ(run.Output.find(wrong), std::string::npos) << "the password was shown";
  const json attach = ParsedJson(run)["steps"][2];
  EXPECT_EQ(attach["status"], "failed");
  ASSERT_FALSE(attach["messages"].empty());
  EXPECT_EQ(attach["messages"][0],
            "Your user name and password are not defined. Ask your database administrator to set "
            "up a Firebird login.");
  EXPECT_FALSE(attach["codes"].empty());
  const ProgramRun text = RunChecker({"--user", "SYSDBA", remote_}, {{"DatabasePassword", wrong}});
  EXPECT_EQ(text.Output.find(wrong), std::string::npos) << "the password was shown";
}

// Stops the server (SIGSTOP) while it lives and lets it go on again after.
class StoppedServer {
 public:
  explicit StoppedServer(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  ~StoppedServer() { kill(pid_, SIGCONT); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

 private:
  pid_t pid_;
};

TEST_P(Server, AStoppedServerEndsTheCheckWithinAFewSecondsWithStatusSeven) {
  const StoppedServer stopped(server_->Pid());
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunChecker(
      [&] {
        std::vector<std::string> arguments = GetParam().arguments;
        arguments.insert(arguments.end(), {"--timeout", "2", "--user", "SYSDBA", remote_});
        return arguments;
      }(),
      {{"DatabasePassword", password_}}, std::chrono::seconds(30));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_FALSE(run.TimedOut) << "still running after 30 s";
  EXPECT_EQ(run.ExitCode, 7) << run.Output;
  EXPECT_LE(seconds, 8) << run.Output;
  EXPECT_NE(run.Output.find("The attach step ran past the timeout of 2 s."), std::string::npos)
      << run.Output;
}

INSTANTIATE_TEST_SUITE_P(Routes, Server,
                         testing::Values(Route{"Bridge", {}},
                                         Route{"Direct", {"--library", "libfbclient.so.2"}}),
                         RouteName);

// Stops the server as the information step starts, so that its call blocks on an open
// attachment.
class StopAtInfo : public check::Progress {
 public:
  explicit StopAtInfo(pid_t pid) : pid_(pid) {}
  ~StopAtInfo() override { Resume(); }
  void StepStarted(check::Step step) override {
    if (step == check::Step::Info) {
      kill(pid_, SIGSTOP);
      stopped_ = true;
    }
  }
  void StepEnded(const check::StepResult&) override {}
  void Resume() {
    if (stopped_) {
      kill(pid_, SIGCONT);
      stopped_ = false;
    }
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

TEST_P(Server, ABlockedCallOnAnOpenAttachmentIsCancelledOrEndsTheProgram) {
  check::Options options;
  options.Library = std::string(GetParam().name) == "Bridge"
                        ? std::filesystem::path(Checker).parent_path().string() + "/gds32.dll"
                        : "libfbclient.so.2";
  options.User = "SYSDBA";
  options.Database = remote_;
  options.TimeoutSeconds = 2;
  StopAtInfo progress(server_->Pid());
  bool overran = false;
  check::Step overranAt = check::Step::Load;
  const auto start = std::chrono::steady_clock::now();
  const check::Report report = check::RunCheck(
      options, [] { return std::optional<std::string>(password_); }, progress,
      [&](const check::Report& partial, check::Step step) {
        overran = true;
        overranAt = step;
        EXPECT_EQ(partial.At(step).Status, check::StepStatus::Timeout);
        EXPECT_EQ(check::ExitStatus(partial), 7);
        progress.Resume();  // the program would end here; the test lets the call return
      });
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  progress.Resume();
  bool cancellable = false;
  for (const auto& [name, present] : report.Library.Optional) {
    cancellable = cancellable || (name == "fb_cancel_operation" && present);
  }
  if (cancellable) {
    // The watchdog aborts the connection: the call returns at the timeout.
    EXPECT_FALSE(overran);
    EXPECT_EQ(report.At(check::Step::Info).Status, check::StepStatus::Timeout);
    EXPECT_EQ(check::ExitStatus(report), 7);
    EXPECT_LE(seconds, 4);
  } else {
    // Nothing can free the call: the program is ended a little after the timeout.
    EXPECT_TRUE(overran);
    EXPECT_EQ(overranAt, check::Step::Info);
    EXPECT_GE(seconds, 2 + check::OverrunGraceSeconds - 1);
  }
}

}  // namespace
