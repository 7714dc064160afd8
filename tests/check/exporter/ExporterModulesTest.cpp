// The exporter's probe modules (--modules FILE): each module's probe against a private server
// with wire encryption off (so that strace of the exporter shows each statement's text) and a
// listener that never answers; an unknown module refused with no connection; the modules on
// the index page; bad modules files refused at start with the line they are about; and an
// ordinary user's probe with the backup state from MON$DATABASE, locked as nbackup -L does it and
// unlocked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "check/exporter/Modules.h"
#include "check/report/HealthTable.h"
#include "tests/check/exporter/ExporterSupport.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using namespace exportertest;

// Runs one exporter under strace against a real server and a silent listener, and checks what each
// probe module changes in the answers and in the bytes sent. The fixture starts all of them once
// for the suite, and its tests share them, so a test waits for running probes to end before it
// measures the trace or counts connections. The two ModulesFile tests need no fixture: one parses
// this same text directly, the other starts the checker with bad files. A change to these four
// modules therefore touches both the probes and the parser's expectations.
constexpr const char* Modules =
    "modules:\n"
    "  alive:\n"
    "    alive: true\n"
    "  quick:\n"
    "    timeout: 1\n"
    "  no_query:\n"
    "    connection_query: false\n"
    "  plain:\n";

// A file that cannot be opened reads as empty text, with no error of its own.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Percent-encodes each byte that is not a letter or digit, so "@" becomes %40 and "/" becomes %2F.
// The byte is unsigned because isalnum must not be given a negative value, and because the format
// would widen one past two digits. Four chars hold the percent sign, two digits and the
// terminating null.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += std::isalnum(c) != 0 ? std::string(1, static_cast<char>(c)) : hex;
  }
  return out;
}

// Holds the server, the listener, the exporter and their files as static members, since starting
// them for each test would be slow. State therefore carries from test to test, such as the trace,
// the counters and the database's backup state.
class ExporterModules : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerSetup setup;
    setup.ExtraSettings = "WireCrypt = Disabled\n";
    // An ordinary user, who may not read the header page.
    setup.Statements = "CREATE USER WATCHER PASSWORD 'watcher-pw';\n";
    server_ = std::make_unique<SuiteServer>("/data/modules.fdb", setup);
    listener_ = std::make_unique<CountingListener>();
    folder_ = std::make_unique<TemporaryFolder>();
    passing_ = server_->Address() + ":" + server_->Database();
    const std::string targets = folder_->Path() + "/targets";
    // One database is listed under three users, so a probe picks its login by the user before the
    // "@". The fourth target is the listener, whose connections can be counted.
    WriteFile(targets, passing_ + "\tSYSDBA\n" + passing_ + "\tNOBODY\n" + passing_ +
                           "\tWATCHER\n" + listener_->Database() + "\tSYSDBA\n");
    const std::string passwords = folder_->Path() + "/passwords";
    WriteFile(passwords, PasswordsField(server_->Address()) + "*:SYSDBA:" + server_->Password() +
                             "\n*:NOBODY:not-the-password\n*:WATCHER:watcher-pw\n");
    chmod(passwords.c_str(), 0600);
    modules_ = folder_->Path() + "/modules.yml";
    WriteFile(modules_, Modules);
    trace_ = folder_->Path() + "/trace";
    exporter_ = std::make_unique<ExporterProcess>();
    // The exporter is not started when the server failed. The result is kept for SetUp to report.
    // In strace's options, -f follows the threads and children that do the probing, and -s lifts
    // the limit of 32 characters at which strings are cut by default, which would hide most of a
    // statement.
    started_ = server_->Started() &&
               exporter_->Start({"--targets", targets, "--passwords", passwords, "--modules",
                                 modules_, "--jobs", "2", "--timeout", "10"},
                                {},
                                {STRACE_PROGRAM, "-f", "-s", "65536", "-e",
                                 "trace=write,writev,sendto,sendmsg", "-o", trace_});
  }
  static void TearDownTestSuite() {
    // strace does not pass SIGTERM on: the exporter it runs is stopped first, and strace ends
    // with it.
    if (exporter_ && exporter_->Pid() > 0) {
      const std::string pid = std::to_string(exporter_->Pid());
      // Pid() is strace's own here, so the exporter is looked up among the children of strace's
      // main thread, which the kernel lists as pids separated by spaces.
      std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
      for (pid_t child = 0; children >> child;) {
        kill(child, SIGTERM);
      }
    }
    // The exporter goes before the server and listener it probes, and the folder goes last because
    // the trace and the settings files are in it.
    exporter_.reset();
    listener_.reset();
    server_.reset();
    folder_.reset();
  }
  // A fatal failure here keeps the test's body from running, so no test uses an exporter that
  // never started.
  void SetUp() override { ASSERT_TRUE(started_) << "the server or the exporter did not start"; }

  static std::string Url(const std::string& pathAndQuery) {
    return "http://" + exporter_->Address() + pathAndQuery;
  }
  static std::string ProbeUrl(const std::string& target, const std::string& module) {
    // An empty module leaves the parameter out, which means the command line's settings;
    // "&module=" with no value is a different request, and is refused. The module's name is not
    // escaped, so it must be fit for a URL as it stands.
    return Url("/probe?target=" + Escaped(target) + (module.empty() ? "" : "&module=" + module));
  }
  // Waits at most 30 s until no probe runs, so that what a probe sends is all in the trace.
  static void WaitUntilIdle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (SampleValue(Curl(Url("/metrics")).Body, "firebird_exporter_probes_running") == 0.0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "probes still run after 30 s";
  }
  // The probe's answer, and what the exporter sent and wrote while it ran.
  static std::pair<HttpResult, std::string> TracedProbe(const std::string& target,
                                                        const std::string& module) {
    WaitUntilIdle();
    // The trace only grows, so its size now marks where this probe's part starts. The wait before
    // keeps an earlier probe's writes out of that part, and the wait after lets in what this probe
    // sends once its answer has gone out.
    const std::size_t before = ReadWhole(trace_).size();
    HttpResult answer = Curl(ProbeUrl(target, module));
    WaitUntilIdle();
    return {answer, ReadWhole(trace_).substr(before)};
  }

  static inline std::unique_ptr<SuiteServer> server_;
  static inline std::unique_ptr<CountingListener> listener_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::unique_ptr<ExporterProcess> exporter_;
  static inline std::string passing_, modules_, trace_;
  static inline bool started_ = false;
};

TEST_F(ExporterModules, AnAliveModuleCountsAServerThatRefusesTheLoginAsUp) {
  // The same login without a module comes first as the control: it must count as down, or the
  // module's 1 below would show nothing.
  const HttpResult full = Curl(ProbeUrl("NOBODY@" + passing_, ""));
  ASSERT_EQ(full.Status, 200) << full.Error << "\n" << exporter_->Output();
  EXPECT_EQ(SampleValue(full.Body, UpSeries), 0.0) << "a wrong password passed:\n" << full.Body;
  const auto [alive, sent] = TracedProbe("NOBODY@" + passing_, "alive");
  ASSERT_EQ(alive.Status, 200) << alive.Error;
  EXPECT_EQ(SampleValue(alive.Body, UpSeries), 1.0) << "the server answered:\n" << alive.Body;
  EXPECT_NE(sent.find("NOBODY"), std::string::npos) << "the trace saw no attach";
}

TEST_F(ExporterModules, AModulesTimeoutBoundsTheProbeInsteadOfTimeout) {
  // --timeout 10 and a scrape timeout of 20 s would answer at 10 s; the module's 1 s answers
  // long before curl gives up at 4 s.
  const HttpResult answer =
      Curl(ProbeUrl("SYSDBA@" + listener_->Database(), "quick"),
           {"--max-time", "4", "-H", "X-Prometheus-Scrape-Timeout-Seconds: 20"});
  ASSERT_EQ(answer.Status, 200) << answer.Error << "\n" << exporter_->Output();
  EXPECT_EQ(SampleValue(answer.Body, UpSeries), 0.0) << answer.Body;
  // The step shows that the attach itself was waiting when the time ran out.
  EXPECT_NE(answer.Body.find("step=\"attach\""), std::string::npos) << answer.Body;
}

TEST_F(ExporterModules, TheConnectionQueryIsSentOnlyWhereTheModuleKeepsIt) {
  struct Case {
    const char* module;
    bool queried;
  };
  // "plain" sets nothing, and no module is the command line's settings: both query.
  for (const Case& c : {Case{"", true}, Case{"plain", true}, Case{"no_query", false}}) {
    SCOPED_TRACE(std::string("module ") + c.module);
    const auto [answer, sent] = TracedProbe("SYSDBA@" + passing_, c.module);
    ASSERT_EQ(answer.Status, 200) << answer.Error;
    EXPECT_EQ(SampleValue(answer.Body, UpSeries), 1.0) << answer.Body;
    // Checked first because a trace that missed the probe would also hold no query, and "no_query"
    // would then pass for the wrong reason.
    EXPECT_NE(sent.find(server_->Database()), std::string::npos) << "the trace saw no attach";
    EXPECT_EQ(sent.find("MON$ATTACHMENTS") != std::string::npos, c.queried)
        << (c.queried ? "no" : "a") << " connection query was sent";
  }
}

TEST_F(ExporterModules, AnUnknownModuleIsRefusedWithNoConnectionAndTheIndexListsThem) {
  WaitUntilIdle();
  // Counted once idle, since a probe of the listener from an earlier test may still connect after
  // its answer.
  const int before = listener_->Connections();
  // An unknown name, two modules that both exist, and an empty name.
  for (const std::string query : {"&module=nope", "&module=quick&module=alive", "&module="}) {
    const HttpResult refused =
        Curl(Url("/probe?target=" + Escaped("SYSDBA@" + listener_->Database()) + query));
    EXPECT_EQ(refused.Status, 400) << query << ": " << refused.Error;
    EXPECT_EQ(refused.Body.find("nope"), std::string::npos) << "the refusal repeats the module";
  }
  EXPECT_EQ(listener_->Connections(), before) << "a refused module connected to a database";
  // The counter runs for the exporter's whole life, so the test asks for a lower bound and not an
  // exact number.
  EXPECT_GE(SampleValue(Curl(Url("/metrics")).Body,
                        "firebird_exporter_requests_refused_total{reason=\"unknown_module\"}"),
            2.0);
  const HttpResult index = Curl(Url("/"));
  ASSERT_EQ(index.Status, 200);
  for (const char* shown : {"Module alive", "alive only", "Module quick", "timeout 1 s",
                            "no connection query", "the exporter's defaults", "modules.yml"}) {
    EXPECT_NE(index.Body.find(shown), std::string::npos) << shown << "\n" << index.Body;
  }
}

// Beside the modules: the shutdown mode and backup state of an ordinary user's probe through the
// server, which come from MON$DATABASE, in every module that checks.
TEST_F(ExporterModules, AnOrdinaryUsersProbeHasTheBackupStateFromMonDatabase) {
  // The series names come from the health table, so the test follows a renamed series. A row that
  // is missing gives null, hence the check before either is used.
  const auto* backup = check::monitoring::FindHealthRow("backup");
  const auto* shutdown = check::monitoring::FindHealthRow("shutdown");
  ASSERT_TRUE(backup != nullptr && shutdown != nullptr);
  // nbackup -L and -N need the file; through the server, their statements do the same.
  const auto lockOrUnlock = [](const char* option) {
    const std::string statement = std::string("ALTER DATABASE ") +
                                  (std::string(option) == "-L" ? "BEGIN" : "END") + " BACKUP;\n";
    // The statement goes to isql's input, and -bail makes a failed statement end it with an error
    // status, which the check below then sees.
    const ProgramRun run =
        RunProgram({ISQL_PROGRAM, "-q", "-bail", passing_},
                   {{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", server_->Password()}}, statement,
                   std::chrono::seconds(60));
    EXPECT_EQ(run.ExitCode, 0) << statement << run.Output;
  };
  struct Case {
    const char* module;
    const char* lock;  // nbackup's option (-L, -N) made before the probe, or none
    double state;
  };
  // The order matters, because the lock outlives the probe: the third case sets nothing and still
  // expects 1 from the second's -L. The fourth unlocks, and the last confirms that, which leaves
  // the database unlocked for other tests.
  const Case cases[] = {{"", nullptr, 0},
                        {"", "-L", 1},
                        {"no_query", nullptr, 1},
                        {"", "-N", 0},
                        {"no_query", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("module ") + c.module + " " + (c.lock ? c.lock : ""));
    if (c.lock != nullptr) {
      lockOrUnlock(c.lock);
    }
    const HttpResult answer = Curl(ProbeUrl("WATCHER@" + passing_, c.module));
    ASSERT_EQ(answer.Status, 200) << answer.Error;
    EXPECT_EQ(SampleValue(answer.Body, UpSeries), 1.0) << answer.Body;
    EXPECT_EQ(SampleValue(answer.Body, backup->Series.Name), c.state) << answer.Body;
    EXPECT_EQ(SampleValue(answer.Body, shutdown->Series.Name), 0.0) << answer.Body;
  }
}

TEST(ModulesFile, ReadsEachSettingAndNoneAsTheDefaults) {
  using check::exporter::ProbeModule;
  // The parser takes the file's text, so "/m.yml" need not exist.
  const auto read = check::exporter::ParseModules(Modules, "/m.yml");
  ASSERT_TRUE(std::holds_alternative<check::exporter::ProbeModules>(read))
      << std::get<std::string>(read);
  const auto& modules = std::get<check::exporter::ProbeModules>(read);
  EXPECT_EQ(modules.size(), 4u);
  // The fields are the timeout, alive and the connection query, in that order. An empty optional
  // means the file does not set it, which is kept apart from false.
  EXPECT_EQ(modules.at("alive"), (ProbeModule{std::nullopt, true, std::nullopt}));
  EXPECT_EQ(modules.at("quick"), (ProbeModule{1, std::nullopt, std::nullopt}));
  EXPECT_EQ(modules.at("no_query"), (ProbeModule{std::nullopt, std::nullopt, false}));
  EXPECT_EQ(modules.at("plain"), ProbeModule{});
  // README's example is a file the exporter reads.
  const auto readme = check::exporter::ParseModules(ReadmeBlock("<!-- exporter modules -->"), "R");
  ASSERT_TRUE(std::holds_alternative<check::exporter::ProbeModules>(readme))
      << std::get<std::string>(readme);
  EXPECT_EQ(std::get<check::exporter::ProbeModules>(readme).size(), 4u);
}

TEST(ModulesFile, ABadFileIsAUsageErrorNamingItsLine) {
  TemporaryFolder folder;
  const std::string targets = folder.Path() + "/targets";
  // The targets list is valid, so that the modules file is what the program stops at.
  WriteFile(targets, "/x.fdb\n");
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"an unknown key", "modules:\n  m:\n    timeout: 5\n    prober: tcp\n", "line 4"},
      {"a password", "modules:\n  m:\n    password: s3cret-text\n", "line 3"},
      {"a timeout of 0", "modules:\n  m:\n    timeout: 0\n", "line 3"},
      {"a timeout in words", "modules:\n  m:\n\n    timeout: five\n", "line 4"},
      {"a flag that is no flag", "modules:\n  m:\n    alive: perhaps\n", "line 3"},
      {"a bad name", "modules:\n  m:\n  \"a b\":\n", "line 3"},
      {"a module twice", "modules:\n  m:\n  m:\n", "line 3"},
      {"another key", "modules:\n  m:\nextra: 1\n", "line 3"},
      {"no module", "modules: {}\n", "line 1"},
      {"YAML that does not parse", "modules:\n  m: [\n", "line 3"},
      {"no file", "", "not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.Path() + "/modules.yml";
    // The cases share one path, so the last file is removed first; "no file" has empty text and
    // writes none, which leaves the path missing.
    std::remove(file.c_str());
    if (!c.text.empty()) {
      WriteFile(file, c.text);
    }
    const ProgramRun run = RunProgram(
        {IBAPICHECK_PATH, "--listen", "127.0.0.1:0", "--targets", targets, "--modules", file}, {},
        "", std::chrono::seconds(30));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("the modules file " + file), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(c.message), std::string::npos) << run.Output;
    // Asked of each case, though the "a password" case alone holds this text: the error may name
    // the line but must not quote the value.
    EXPECT_EQ(run.Output.find("s3cret-text"), std::string::npos) << "a value was shown";
  }
}

}  // namespace
