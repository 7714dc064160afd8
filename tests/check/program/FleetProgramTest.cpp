// The built ibapicheck on many targets at once and in the monitoring forms, against real private
// servers on 127.0.0.1, a stopped one and a SIGSTOPped one, the embedded engine and promtool.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "check/program/HelpSentences.h"
#include "check/run/ExitStatus.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using nlohmann::json;

// Runs the built checker as a child process and judges it from outside, by its exit status, its
// output and the file it writes, when it is given several targets or a monitoring format. Two
// running servers, a stopped one, an embedded database and a passwords file are made once for the
// suite and shared by the tests. A test that pauses a server must therefore resume it before any
// assertion can end the test. Apart from the help test and the signal test, the tests start the
// program through Check and read the ProgramRun it returns. The signal test forks the program
// itself, because it has to act while the run is still going.
const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;

// gtest makes a new fixture object for each test, so all shared state is static; the servers start
// once and outlive the single tests.
class Fleet : public testing::Test {
 protected:
  // The order matters: the stopped server's name is taken before it is stopped, and the folder
  // exists before the paths inside it are built.
  static void SetUpTestSuite() {
    first_ = std::make_unique<SuiteServer>("/data/one.fdb");
    second_ = std::make_unique<SuiteServer>("/data/two.fdb");
    stopped_ = std::make_unique<SuiteServer>("/data/gone.fdb");
    stoppedName_ = stopped_->Address() + ":" + stopped_->Database();
    stopped_->Stop();
    folder_ = std::make_unique<TemporaryFolder>();
    embedded_ = folder_->Path() + "/embedded.fdb";
    ASSERT_TRUE(CreateDatabase(embedded_));
    // Each server's own password, by the pattern of its address; "\:" is the name's colon.
    passwords_ = folder_->Path() + "/passwords";
    // With address A and password P a line reads A\:*:*:P, which is the target's pattern, then any
    // user, then the password. The colon inside the target's name is escaped because a bare one
    // ends the field.
    WriteFile(passwords_, "# the two servers\n" + Pattern(*first_) + ":*:" + first_->Password() +
                              "\n" + Pattern(*second_) + ":*:" + second_->Password() + "\n");
    // A passwords file that others can read is refused, as the refusal test shows with mode 0644,
    // so every run that uses this one depends on the mode.
    chmod(passwords_.c_str(), 0600);
    // This folder stays empty, so the settings of whoever runs the tests cannot supply a password
    // and change a result.
    configHome_ = folder_->Path() + "/config";
    std::filesystem::create_directories(configHome_);
  }
  // Frees the servers and the folder when the suite ends instead of leaving them to static
  // destruction at program exit. Resetting a null pointer does nothing, so this also works after a
  // set-up that ended early.
  static void TearDownTestSuite() {
    first_.reset();
    second_.reset();
    stopped_.reset();
    folder_.reset();
  }
  // A fatal failure here makes gtest skip the test's body, so a server that did not start is
  // reported as such and not as a wrong answer from the checker.
  void SetUp() override {
    ASSERT_TRUE(first_->Started() && second_->Started()) << "a server did not start";
  }

  // The star covers whatever database path follows the address, so one line of the passwords file
  // serves the whole server.
  static std::string Pattern(const SuiteServer& server) { return server.Address() + "\\:*"; }
  // The name as given on the command line; the reports must show the same text as their target, so
  // the tests also use it as the expected value.
  static std::string Remote(const SuiteServer& server) {
    return server.Address() + ":" + server.Database();
  }

  // ibapicheck on Firebird's own library, with no passwords file but `extra`'s and no
  // DatabasePassword unless `environment` gives one.
  static ProgramRun Check(const std::vector<std::string>& arguments,
                          std::map<std::string, std::string> environment = {},
                          const std::string& input = "") {
    std::vector<std::string> command = {Checker, "--library", Client};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // emplace leaves an existing key alone, so a caller may pass its own XDG_CONFIG_HOME. The map
    // is a copy, and the caller's is not changed.
    environment.emplace("XDG_CONFIG_HOME", configHome_);
    // The limit is far above the 2 s timeouts that the tests give the checker, so reaching it
    // means that the checker itself hung; TimedOut then tells that apart from a timeout it
    // reported.
    return RunProgram(command, environment, input, std::chrono::seconds(120));
  }

  // Feeds the metrics to promtool's standard input; an exit status of 0 is what the tests take as
  // a well-formed exposition.
  static ProgramRun Promtool(const std::string& metrics) {
    return RunProgram({PROMTOOL_PROGRAM, "check", "metrics"}, {}, metrics,
                      std::chrono::seconds(60));
  }

  static inline std::unique_ptr<SuiteServer> first_;
  static inline std::unique_ptr<SuiteServer> second_;
  static inline std::unique_ptr<SuiteServer> stopped_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string stoppedName_;
  static inline std::string embedded_;
  static inline std::string passwords_;
  static inline std::string configHome_;
};

// No --jobs is given, so the expected order relies on the default running more than one target at
// a time: with a single job the hung target, given first, would also be written first.
TEST_F(Fleet, AHungServerHoldsUpNoOtherTargetAndEndsAsTimedOutInJsonLines) {
  second_->Pause();
  const ProgramRun run =
      Check({"--json", "--timeout", "2", "--passwords", passwords_, Remote(*second_),
             Remote(*first_), embedded_, folder_->Path() + "/missing.fdb"});
  // Resumed before the first ASSERT, which returns from the test on failure and would leave the
  // server paused for the tests after it.
  second_->Resume();
  ASSERT_FALSE(run.TimedOut) << run.Output;
  EXPECT_EQ(run.ExitCode, check::TimeoutStatus) << "the worst of 7, 0, 0 and 4:\n" << run.Output;
  std::vector<json> objects;
  for (const std::string& line : SplitLines(run.Output)) {
    // With exceptions turned off, a line that is not JSON gives a discarded value, so the
    // assertion below can show the whole output instead of the test ending in a throw.
    objects.push_back(json::parse(line, nullptr, false));
    ASSERT_FALSE(objects.back().is_discarded()) << "not one JSON object a line:\n" << run.Output;
  }
  ASSERT_EQ(objects.size(), 4u) << run.Output;
  // Each line is written as its target ends: the hung one, given first, comes last.
  EXPECT_EQ(objects.back()["target"], Remote(*second_)) << run.Output;
  // Index 2 is the attach step, after load and resolve.
  EXPECT_EQ(objects.back()["steps"][2]["status"], "timeout") << run.Output;
  // Keyed by name because the three targets that do not hang may finish in any order.
  std::map<std::string, bool> ok;
  for (const json& object : objects) {
    ok[object["target"]] = object["ok"];
    EXPECT_EQ(object["library"]["name"], Client);
  }
  EXPECT_TRUE(ok[Remote(*first_)]) << "its own password from the passwords file:\n" << run.Output;
  EXPECT_TRUE(ok[embedded_]) << run.Output;
  EXPECT_FALSE(ok[folder_->Path() + "/missing.fdb"]) << run.Output;
  EXPECT_EQ(run.Output.find(first_->Password()), std::string::npos) << "a password was shown";
}

TEST_F(Fleet, EachTargetHasItsOwnPasswordAndUserFromTheList) {
  // Exercises what a list may hold: a comment line, a user after a tab, an empty line and a
  // comment behind a name. Two targets remain, hence two lines of output.
  const std::string list =
      "# the servers\n" + Remote(*first_) + "\tSYSDBA\n\n" + Remote(*second_) + "  # the other\n";
  const ProgramRun run = Check({"--json", "--passwords", passwords_, "--targets", "-"}, {}, list);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const std::vector<std::string> lines = SplitLines(run.Output);
  ASSERT_EQ(lines.size(), 2u) << run.Output;
  for (const std::string& line : lines) {
    const json object = json::parse(line);
    EXPECT_TRUE(object["ok"]) << line;
    EXPECT_EQ(object["database"]["credentials"]["password"], "passwords file") << line;
  }
  // The passwords file has lines for the two servers alone, so none matches the embedded path and
  // the report must name the variable as the password's source.
  const ProgramRun fallback =
      Check({"--passwords", passwords_, "--json", "--user", "SYSDBA", embedded_},
            {{"DatabasePassword", "unused-by-embedded"}});
  EXPECT_EQ(fallback.ExitCode, 0) << fallback.Output;
  EXPECT_EQ(json::parse(fallback.Output)["database"]["credentials"]["password"], "DatabasePassword")
      << "one target keeps the single object, DatabasePassword where no line matches";
}

// The failing target comes first, so the exit status must be the worst of the three and not the
// last one's.
TEST_F(Fleet, TheTextGivesEachReportInOrderThenTheSummaryTable) {
  const std::string missing = folder_->Path() + "/missing.fdb";
  const ProgramRun run = Check({"--passwords", passwords_, missing, Remote(*first_), embedded_});
  EXPECT_EQ(run.ExitCode, check::AttachFailedStatus) << run.Output;
  const auto at = [&](const std::string& text, std::size_t from = 0) {
    return run.Output.find(text, from);
  };
  const std::size_t first = at("  Name            " + missing + "\n");
  const std::size_t second = at("  Name            " + Remote(*first_) + "\n");
  const std::size_t third = at("  Name            " + embedded_ + "\n");
  const std::size_t summary = at("\nSummary\n");
  ASSERT_NE(summary, std::string::npos) << run.Output;
  // npos is the largest size_t, and summary is known to be found, so this chain also proves that
  // the three names were found: a missing one could not be less than what follows it.
  EXPECT_TRUE(first < second && second < third && third < summary) << run.Output;
  // "\nSummary\n" is 9 characters long, 1 + 7 + 1, so the table starts right after it. Its four
  // lines are the heading and one row for each target.
  const std::vector<std::string> table = SplitLines(run.Output.substr(summary + 9));
  ASSERT_EQ(table.size(), 4u) << run.Output;
  EXPECT_TRUE(std::regex_search(table[0], std::regex("^Target +Result +Server version +Attach "
                                                     "+First cause$")))
      << table[0];
  EXPECT_TRUE(std::regex_search(
      table[1], std::regex("^" + missing +
                           " +attach failed +- +[0-9.]+ s +The database file does not exist")))
      << table[1];
  // A passing target shows its server version and a dash for the cause; the failed row above has
  // the dash in the version's column instead.
  EXPECT_TRUE(std::regex_search(
      table[2], std::regex(std::string("passed +") + Firebird3Version + " +[0-9.]+ s +-$")))
      << table[2];
  // rfind with position 0 can match at the start only, so this is a prefix test; the added space
  // keeps a longer name from matching.
  EXPECT_EQ(table[3].rfind(embedded_ + " ", 0), 0u) << table[3];
}

// One run in the plugin's form, with the exit status and first line it must give.
struct PluginCase {
  const char* name;
  std::vector<std::string> arguments;  // after --format nagios; "R" is the first server's name
  // Chooses what DatabasePassword holds: the first server's password or a wrong one.
  bool rightPassword;
  // The plugin's states: 0 is OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN.
  int status;
  std::string line;  // the status line's beginning, a regular expression
};

TEST_F(Fleet, TheNagiosLineDataAndStatusFollowThePluginGuidelines) {
  // Each item is 'label'=value with its unit, then warning, critical and minimum between
  // semicolons. The optional @0:1000 groups after attach let one pattern serve the runs with no
  // threshold, with a warning alone and with both.
  const std::string data =
      "'load'=[0-9.]+s;;;0 'resolve'=[0-9.]+s;;;0 'attach'=[0-9.]+s;(@0:1000)?;(@0:1000)?;0 "
      "'info'=[0-9.]+s;;;0 'transaction'=[0-9.]+s;;;0 'detach'=[0-9.]+s;;;0 "
      "'total'=[0-9.]+s;;;0 "
      // The health's facts after the times, the first and the last of the table, each with
      // its minimum.
      "'oldest_interesting'=[0-9]+;;;0 .* 'size'=[0-9]+B;;;0 .* 'attachments'=[0-9]+;;;0 "
      // Then the header page's states, which SYSDBA reads: online (0) and normal (0).
      "'shutdown'=0;;;0 'backup'=0;;;0$";
  // A range with @ alerts when the value lies inside it, so @0:1000 trips on any attach time up to
  // 1000 s and the threshold cases need no slow server. Where both thresholds trip, critical wins.
  // With --alive a refused login still counts as OK, since the server answered, while a stopped
  // server stays critical. Usage errors must also come as a status line with state 3, not with the
  // checker's usual exit status.
  const std::vector<PluginCase> cases = {
      {"passing", {"R"}, true, 0, "FIREBIRD OK - .*every step passed.* \\| " + data},
      {"warning",
       {"--warning", "@0:1000", "R"},
       true,
       1,
       "FIREBIRD WARNING - .*past the warning threshold attach=@0:1000 \\(attach [0-9.]+ s\\).* "
       "\\| " +
           data},
      {"critical",
       {"--warning", "@0:1000", "--critical", "@0:1000", "R"},
       true,
       2,
       "FIREBIRD CRITICAL - .*past the critical threshold.* \\| " + data},
      {"wrong password",
       {"R"},
       false,
       2,
       "FIREBIRD CRITICAL - .*the attach step failed: The server did not accept the user name "
       "or the password.* \\| 'load'=[0-9.]+s;;;0 'resolve'=[0-9.]+s;;;0 'attach'=[0-9.]+s;;;0 "
       "'total'=[0-9.]+s;;;0$"},
      {"stopped server", {stoppedName_}, true, 2, "FIREBIRD CRITICAL - .*the attach step failed"},
      {"alive, wrong password",
       {"--alive", "R"},
       false,
       0,
       "FIREBIRD OK - .*: the server answers as Firebird; the attach step failed: The server did "
       "not"},
      {"alive, stopped server", {"--alive", stoppedName_}, true, 2, "FIREBIRD CRITICAL - "},
      {"usage error", {"--jobs", "0", "R"}, true, 3, "FIREBIRD UNKNOWN - --jobs: "},
      {"unreadable passwords",
       {"--passwords", "/nowhere/passwords", "R"},
       true,
       3,
       "FIREBIRD UNKNOWN - .*/nowhere/passwords"},
  };
  for (const PluginCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--format", "nagios", "--user", "SYSDBA"};
    for (const std::string& argument : c.arguments) {
      // "R" stands for the running server's name, which is put in here for each case.
      arguments.push_back(argument == "R" ? Remote(*first_) : argument);
    }
    const ProgramRun run = Check(
        arguments, {{"DatabasePassword", c.rightPassword ? first_->Password() : "wrong-one"}});
    EXPECT_EQ(run.ExitCode, c.status) << run.Output;
    // front() on an empty vector is undefined, so a run without output gives an empty line, which
    // then fails the match below and shows the output.
    const std::string line = SplitLines(run.Output).empty() ? "" : SplitLines(run.Output).front();
    EXPECT_TRUE(std::regex_search(line, std::regex("^" + c.line))) << run.Output;
    EXPECT_EQ(run.Output.find(first_->Password()), std::string::npos) << "a password was shown";
  }
}

// The lines after the first follow the order of the command line, so the stopped server stays
// second although its state decides the first line and the exit status.
TEST_F(Fleet, SeveralTargetsGiveTheWorstStateFirstThenALinePerTarget) {
  const ProgramRun run = Check(
      {"--format", "nagios", "--passwords", passwords_, Remote(*first_), stoppedName_, embedded_});
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  const std::vector<std::string> lines = SplitLines(run.Output);
  // At least four, not exactly: the status line and three targets, after which more performance
  // data may follow.
  ASSERT_GE(lines.size(), 4u) << run.Output;
  EXPECT_EQ(lines[0].rfind("FIREBIRD CRITICAL - 3 targets", 0), 0u) << run.Output;
  EXPECT_EQ(lines[1].rfind("OK - " + Remote(*first_), 0), 0u) << run.Output;
  EXPECT_EQ(lines[2].rfind("CRITICAL - " + stoppedName_, 0), 0u) << run.Output;
  EXPECT_EQ(lines[3].rfind("OK - " + embedded_, 0), 0u) << run.Output;
}

TEST_F(Fleet, TheNagiosTimeoutBoundsTheWholePluginAndGivesUpWhatIsNotDone) {
  // One job: the hung server holds it for the whole timeout, so the target after it is never
  // begun. Without the plugin's bound it would be checked after the hung one's own deadline.
  second_->Pause();
  // The paused server comes first on purpose; in the other order the running one would be done
  // before the wait began.
  const ProgramRun run = Check({"--format", "nagios", "--jobs", "1", "--timeout", "2",
                                "--passwords", passwords_, Remote(*second_), Remote(*first_)});
  second_->Resume();
  ASSERT_FALSE(run.TimedOut) << run.Output;
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  const std::vector<std::string> lines = SplitLines(run.Output);
  // The status line, a line per target, then the rest of the performance data.
  ASSERT_GE(lines.size(), 3u) << run.Output;
  EXPECT_EQ(lines[0].rfind("FIREBIRD CRITICAL - ", 0), 0u) << run.Output;
  EXPECT_EQ(lines[1].rfind("CRITICAL - " + Remote(*second_) + ": the attach step ran past", 0), 0u)
      << run.Output;
  // A target that was not reached counts as critical and keeps its own line, so it cannot drop out
  // of the report unnoticed.
  EXPECT_EQ(lines[2].rfind("CRITICAL - " + Remote(*first_), 0), 0u) << run.Output;
  EXPECT_NE(lines[2].find("Not done when the plugin's timeout of 2 s ran out"), std::string::npos)
      << run.Output;
}

TEST_F(Fleet, ThePrometheusOutputPassesPromtoolForPassingFailingAndManyTargets) {
  std::string many;
  // Forty missing files and the three targets added below make 43 in all, well over the 16 jobs of
  // the "many" case, so jobs have to be reused.
  for (int i = 0; i < 40; ++i) {
    many += folder_->Path() + "/missing-" + std::to_string(i) + ".fdb\n";
  }
  // The user given after the tab becomes part of the target's label, which is why the "many" case
  // looks for "SYSDBA@" before the embedded path.
  many += Remote(*first_) + "\n" + stoppedName_ + "\n" + embedded_ + "\tSYSDBA\n";
  const std::string list = folder_->Path() + "/many.txt";
  WriteFile(list, many);
  struct MetricsCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string series;  // a series the output must hold
  };
  const std::vector<MetricsCase> cases = {
      {"passing", {Remote(*first_)}, 0, "firebird_up{target=\"" + Remote(*first_) + "\"} 1"},
      {"failing",
       {stoppedName_},
       check::AttachFailedStatus,
       "firebird_up{target=\"" + stoppedName_ + "\"} 0"},
      {"many",
       {"--jobs", "16", "--targets", list},
       check::AttachFailedStatus,
       "firebird_up{target=\"SYSDBA@" + embedded_ + "\"} 1"},
  };
  for (const MetricsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--format", "prometheus", "--passwords", passwords_};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = Check(arguments);
    EXPECT_EQ(run.ExitCode, c.status) << run.Output;
    // The line end is part of the search, so that a value of 1 is not found at the start of a
    // longer number.
    EXPECT_NE(run.Output.find(c.series + "\n"), std::string::npos) << run.Output;
    const ProgramRun checked = Promtool(run.Output);
    EXPECT_EQ(checked.ExitCode, 0) << "promtool check metrics:\n"
                                   << checked.Output << "\non:\n"
                                   << run.Output;
  }
}

// Covers the replaced file's content, mode and neighbours, then a path that cannot be written.
TEST_F(Fleet, OutputReplacesTheFileAllAtOnceAndWritesNothingElse) {
  TemporaryFolder textfiles;
  const std::string file = textfiles.Path() + "/firebird.prom";
  // Old content makes the run replace a file and not merely create one.
  WriteFile(file, "old\n");
  const ProgramRun run = Check({"--format", "prometheus", "--output", file, "--passwords",
                                passwords_, Remote(*first_), embedded_});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, "") << "the output goes to the file alone";
  std::ifstream in(file);
  // The parentheses around the first iterator keep the line from being read as the declaration of
  // a function.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("firebird_up{target=\"" + embedded_ + "\"} 1\n"), std::string::npos)
      << written;
  EXPECT_EQ(Promtool(written).ExitCode, 0) << written;
  // The word struct is needed because the function stat hides the type of the same name.
  struct stat status = {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u) << "readable by a collector of another user";
  // The folder is this test's own, so any other name in it would have been left by the checker.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(textfiles.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"firebird.prom"}) << "no temporary file is left";

  // The folders no/such do not exist. The target itself passes, so the status can come from the
  // failed write alone.
  const ProgramRun unwritable = Check(
      {"--format", "prometheus", "--output", textfiles.Path() + "/no/such/folder.prom", embedded_});
  EXPECT_EQ(unwritable.ExitCode, check::UnwrittenReportStatus) << unwritable.Output;
  EXPECT_NE(unwritable.Output.find("no/such/folder.prom"), std::string::npos) << unwritable.Output;
}

// SIGTERM once the first JSON line is out: the target that is running at the hung server is
// interrupted, no further target starts, and the program ends with SIGTERM's status.
TEST_F(Fleet, ASignalInterruptsEveryRunningTargetAndEndsTheRunWithItsStatus) {
  second_->Pause();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // With two jobs the paused server holds one while the three embedded targets pass through the
  // other. The 60 s timeout keeps the hung target from ending by itself before the signal arrives.
  const std::vector<std::string> arguments = {Checker,          "--library", Client,    "--json",
                                              "--timeout",      "60",        "--jobs",  "2",
                                              Remote(*second_), embedded_,   embedded_, embedded_};
  // Check returns only when the run is over, too late to send a signal, so the program is started
  // by hand.
  const pid_t child = fork();
  if (child == 0) {
    // Only standard output goes to the pipe; error messages stay out of the lines that are parsed
    // as JSON below.
    dup2(out[1], 1);
    close(out[0]);
    setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the test
    // process, which exit would run a second time.
    _exit(127);
  }
  // While the parent holds a write end the pipe never reports its end, and the draining loop below
  // would wait forever.
  close(out[1]);
  std::string output;
  char buffer[4096];
  pollfd waiting = {out[0], POLLIN, 0};
  // The embedded targets end at once while the hung one holds its job.
  while (output.find('\n') == std::string::npos && poll(&waiting, 1, 30000) > 0) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  kill(child, SIGTERM);
  // Reads to the end before waitpid: a child blocked on a full pipe would not exit, and the two
  // would wait for each other.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  second_->Resume();
  // The program must catch the signal and exit with its own status; a process killed by SIGTERM
  // would fail here.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), check::TerminateStatus) << output;
  const std::vector<std::string> lines = SplitLines(output);
  ASSERT_FALSE(lines.empty()) << "no target was written before the signal";
  // The hung target cannot end by itself: it is written as the signal left it, interrupted in
  // its attach, and the others as they ended.
  std::size_t hung = 0;
  for (const std::string& line : lines) {
    const json object = json::parse(line, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << output;
    if (object["target"] == Remote(*second_)) {
      ++hung;
      EXPECT_EQ(object["steps"][2]["status"], "interrupted") << line;
    }
  }
  EXPECT_EQ(hung, 1u) << output;
}

// A command line that must be refused, with what its message has to contain.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;    // the standard input
  std::string message;  // a regular expression
};

TEST_F(Fleet, BadTargetsPasswordsAndJobsAreRefusedWithStatusOneNamingTheLine) {
  const std::string fifo = folder_->Path() + "/targets.fifo";
  // Nothing ever writes to this FIFO. A plain open for reading would block, so the checker has to
  // refuse it by its kind and not wait for data.
  mkfifo(fifo.c_str(), 0600);
  const std::string open = folder_->Path() + "/open-passwords";
  // The line itself is well formed, so the file's mode is the reason for the refusal; the password
  // is a marker that must not turn up in any output.
  WriteFile(open, "*:*:Sup3rSecret\n");
  chmod(open.c_str(), 0644);
  const std::string bad = folder_->Path() + "/bad-passwords";
  // The second line has a target and a user but no password field.
  WriteFile(bad, "# fine\n*:*\n");
  chmod(bad.c_str(), 0600);
  // The length 13 is given because a string built from the bare literal would end at the NUL,
  // after the 7 characters "a.fdb\nb". The two --jobs values, 0 and 65, lie just outside the range
  // of 1 to 64.
  const std::vector<RefusalCase> cases = {
      {"missing list", {"--targets", "/nowhere/targets"}, "", "/nowhere/targets"},
      {"folder", {"--targets", folder_->Path()}, "", "is a folder"},
      {"FIFO", {"--targets", fifo}, "", "targets.fifo"},
      {"NUL in a line", {"--targets", "-"}, std::string("a.fdb\nb\0.fdb\n", 13), "line 2"},
      {"line too long", {"--targets", "-"}, "a.fdb\n" + std::string(40000, 'x') + "\n", "line 2"},
      {"open passwords", {"--passwords", open, embedded_}, "", "open-passwords"},
      {"bad passwords line", {"--passwords", bad, embedded_}, "", "line 2"},
      {"no jobs", {"--jobs", "0", embedded_}, "", "--jobs: Value 0 not in range 1 to 64"},
      {"too many jobs", {"--jobs", "65", embedded_}, "", "--jobs: Value 65 not in range 1 to 64"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Check(c.arguments, {}, c.input);
    EXPECT_EQ(run.ExitCode, check::UsageErrorStatus) << run.Output;
    EXPECT_TRUE(std::regex_search(run.Output, std::regex(c.message))) << run.Output;
    EXPECT_EQ(run.Output.find("Sup3rSecret"), std::string::npos) << "a password was shown";
  }
}

// The sentence comes from the program's own header, so a changed wording fails here until
// README.md carries it too.
TEST_F(Fleet, HelpAndReadmeGiveTheOrderOfSeveralTargetsStatuses) {
  const ProgramRun help = RunProgram({Checker, "--help"}, {}, "", std::chrono::seconds(30));
  // If the file cannot be opened the text is empty, and the searches below fail.
  std::ifstream readmeFile(README_PATH);
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)),
                           std::istreambuf_iterator<char>());
  const std::string sentence = check::WorstStatusSentence();
  EXPECT_NE(help.Output.find(sentence), std::string::npos) << help.Output;
  EXPECT_NE(readme.find(sentence), std::string::npos) << "README.md lacks: " << sentence;
  for (const char* option : {"--targets", "--jobs", "--passwords", "--format", "--warning",
                             "--critical", "--output", "--alive"}) {
    EXPECT_NE(help.Output.find(option), std::string::npos) << option;
    // The backtick before the name asks for the option set as code in README.md, not just
    // mentioned in passing.
    EXPECT_NE(readme.find(std::string("`") + option), std::string::npos)
        << "README.md does not document " << option;
  }
}

}  // namespace
