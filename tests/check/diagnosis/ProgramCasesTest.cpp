// Further real failures through the built checker, each set up for real: shutdowns that leave
// one way in, aliases whose file is missing, ports that take the connect but are no Firebird
// server, and the bridge's own time bound against a hung server. Each report is held to the
// library's own words (codes, messages and SQLSTATE, from an attach of its own), its causes,
// its exit status, the key words of its first cause's fix, and the cause rules.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "interface/ClientCodes.h"
#include "tests/check/diagnosis/OddListener.h"
#include "tests/check/diagnosis/ProgramCase.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace check::diagnosis {
namespace {

using namespace enginetest;
namespace cc = client_codes;

class ProgramCases : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    password_ = NewPassword();
    server_ = std::make_unique<FirebirdServer>();
    std::filesystem::create_directories(folder_->Path() + "/server/root");
    // Read by the server at each attach that names an alias.
    WriteFile(folder_->Path() + "/server/root/databases.conf",
              "here = " + Database() + "\ngone = " + folder_->Path() + "/server/data/gone.fdb\n");
    started_ = server_->Start(folder_->Path() + "/server", password_, Database());
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(started_) << "the test server did not start"; }

  static std::string Database() { return folder_->Path() + "/server/data/db.fdb"; }
  static std::string Remote(const std::string& path) {
    return "127.0.0.1/" + std::to_string(server_->Port()) + ":" + path;
  }
  static CaseClient Client(const std::string& name) {
    return CaseClient(folder_->Path(), name, password_);
  }

  // A copy of the server's database in its folder, shut down by gfix (embedded) in `mode`.
  static std::string ShutCopy(const std::string& mode) {
    const std::string copy = folder_->Path() + "/server/data/shut-" + mode + ".fdb";
    std::filesystem::copy_file(Database(), copy, std::filesystem::copy_options::overwrite_existing);
    const ProgramRun run = RunProgram(
        {GFIX_PROGRAM, "-user", "SYSDBA", "-shut", mode, "-force", "0", copy},
        {{"FIREBIRD_LOCK", folder_->Path() + "/gfix-lock"}}, "", std::chrono::seconds(60));
    EXPECT_EQ(run.ExitCode, 0) << "gfix -shut " << mode << ": " << run.Output;
    return copy;
  }

  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::unique_ptr<FirebirdServer> server_;
  static inline std::string password_;
  static inline bool started_ = false;
};

TEST_F(ProgramCases, ShutdownsThatLeaveOneWayIn) {
  const std::string single = ShutCopy("single");
  const std::string multi = ShutCopy("multi");
  // A user of the server's own, who is neither SYSDBA nor the databases' owner.
  const CaseClient admin = Client("shutdown-admin");
  const std::string annPassword = NewPassword();
  const ProgramRun created = RunProgram(
      {ISQL_PROGRAM, "-q", "-bail", Remote(Database())},
      admin.With({{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", password_}}),
      "CREATE USER ANN PASSWORD '" + annPassword + "';\nCOMMIT;\n", std::chrono::seconds(60));
  ASSERT_EQ(created.ExitCode, 0) << created.Output;
  // SYSDBA takes the one attachment a single-user shutdown leaves.
  HeldProgram holder({ISQL_PROGRAM, "-q", Remote(single)},
                     admin.With({{"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", password_}}),
                     "SELECT 'held' || '-here' FROM RDB$DATABASE;\n");
  ASSERT_TRUE(holder.WaitForOutput("held-here", std::chrono::seconds(30)));

  const std::vector<ProgramCase> cases = {
      {"a single-user shutdown whose one attachment is taken",
       Remote(single),
       "SYSDBA",
       "",
       {cc::isc_shutdown},
       {"database_shutdown"},
       {},
       4,
       {"gfix -online"}},
      {"a multi-user shutdown, for a user who is neither SYSDBA nor the owner",
       Remote(multi),
       "ANN",
       annPassword,
       {cc::isc_shutdown},
       {"database_shutdown"},
       {"login_rejected"},
       4,
       {"gfix -online", "SYSDBA"}},
  };
  for (const ProgramCase& c : cases) {
    ExpectCase(c, Client("shutdown-" + std::to_string(&c - cases.data())));
  }
  EXPECT_EQ(holder.Finish(), 0);
}

TEST_F(ProgramCases, AliasesTheServerDefinesAreDecidedByTheServersWords) {
  const std::vector<ProgramCase> cases = {
      // The server's words are those of an alias it does not define; its own databases.conf,
      // read here, tells the two apart.
      {"an alias the server defines, whose file is missing",
       Remote("gone"),
       "SYSDBA",
       "",
       {cc::isc_io_error, cc::isc_io_open_err},
       {"database_missing"},
       {"alias_unknown", "database_permission"},
       4,
       {"as the server sees it"}},
      {"an alias the server does not define",
       Remote("nosuchalias"),
       "SYSDBA",
       "",
       {cc::isc_io_error, cc::isc_io_open_err},
       {"alias_unknown"},
       {"database_missing", "database_permission"},
       4,
       {"databases.conf"}},
      {"a relative path, which the server resolves in its own folder or reads as an alias",
       Remote("data/gone.fdb"),
       "SYSDBA",
       "",
       {cc::isc_io_error, cc::isc_io_open_err},
       {"database_missing"},
       {"alias_unknown", "database_permission"},
       4,
       {"as the server sees it"}},
  };
  for (const ProgramCase& c : cases) {
    ExpectCase(c, Client("alias-" + std::to_string(&c - cases.data())));
  }
  const json defined = ExpectCase(cases[0], Client("alias-defined"));
  ASSERT_FALSE(defined["diagnosis"].empty());
  EXPECT_EQ(defined["diagnosis"][0]["facts"].value("defined_in", ""),
            folder_->Path() + "/server/root/databases.conf")
      << defined["diagnosis"][0].dump();
  EXPECT_EQ(defined["diagnosis"][0]["facts"].value("alias_file", ""),
            folder_->Path() + "/server/data/gone.fdb")
      << defined["diagnosis"][0].dump();
}

// Listeners that take the connect and then do what no Firebird server does; the program that
// owns each port is this test.
TEST_F(ProgramCases, PortsThatTakeTheConnectButAreNoFirebirdServer) {
  const std::string self = ThisProgramsName();
  struct PortCase {
    OddListener::Manner Manner;
    std::vector<std::int64_t> Codes;
    // The finding's "answer" fact begins with one of these: a probe that writes to a
    // connection closed at once may see it closed, or reset by the system.
    std::vector<std::string> Answers;
  };
  const std::vector<PortCase> ports = {
      {OddListener::Manner::Reset, {cc::isc_connect_reject}, {"reset"}},
      {OddListener::Manner::Close, {cc::isc_connect_reject}, {"reset", "closed"}},
      {OddListener::Manner::SshBanner, {cc::isc_connect_reject}, {"text"}},
      {OddListener::Manner::TlsAlert, {cc::isc_connect_reject}, {"binary"}},
      {OddListener::Manner::Garbage, {cc::isc_connect_reject}, {"binary"}},
  };
  for (const PortCase& port : ports) {
    OddListener listener(port.Manner);
    ProgramCase c{OddListener::MannerText(port.Manner),
                  "127.0.0.1/" + std::to_string(listener.Port()) + ":" + Database(),
                  "SYSDBA",
                  "",
                  port.Codes,
                  {"not_firebird"},
                  {"server_not_answering", "no_listener"},
                  4,
                  {"move the other program off the port"}};
    const json report = ExpectCase(c, Client("port-" + std::to_string(&port - ports.data())));
    ASSERT_FALSE(report["diagnosis"].empty());
    const json& facts = report["diagnosis"][0]["facts"];
    EXPECT_EQ(facts.value("program", ""), self) << facts.dump();
    EXPECT_EQ(facts.value("pid", ""), std::to_string(getpid())) << facts.dump();
    const std::string answer = facts.value("answer", "");
    EXPECT_TRUE(std::any_of(port.Answers.begin(), port.Answers.end(),
                            [&](const std::string& start) { return answer.rfind(start, 0) == 0; }))
        << "answer \"" << answer << "\", expected one of " << testing::PrintToString(port.Answers);
  }
}

// Servers whose DatabaseAccess refuses a path: Restrict to a folder, with a path outside it,
// and None, with a path where an alias is needed.
TEST_F(ProgramCases, AServerThatRefusesThePathSaysSo) {
  FirebirdServer restricted;
  FirebirdServer aliasesOnly;
  const std::string restrictedFolder = folder_->Path() + "/restricted";
  const std::string aliasesFolder = folder_->Path() + "/aliases-only";
  std::filesystem::create_directories(restrictedFolder);
  std::filesystem::create_directories(aliasesFolder);
  ASSERT_TRUE(restricted.Start(restrictedFolder, password_, restrictedFolder + "/data/db.fdb",
                               {"DatabaseAccess = Restrict " + restrictedFolder + "/data\n"}));
  ServerSetup none;
  none.ServerOnlySettings = "DatabaseAccess = None\n";
  ASSERT_TRUE(aliasesOnly.Start(aliasesFolder, password_, aliasesFolder + "/data/db.fdb", none));
  const std::string outside = restrictedFolder + "/outside.fdb";
  std::filesystem::copy_file(restrictedFolder + "/data/db.fdb", outside);
  const auto On = [](const FirebirdServer& server, const std::string& path) {
    return "127.0.0.1/" + std::to_string(server.Port()) + ":" + path;
  };
  const std::vector<ProgramCase> cases = {
      {"DatabaseAccess = Restrict <folder>, and a path outside it",
       On(restricted, outside),
       "SYSDBA",
       "",
       {cc::isc_conf_access_denied, cc::isc_map_load},
       {"database_access_denied"},
       {"login_rejected", "database_missing", "database_permission"},
       4,
       {"DatabaseAccess = Restrict", "alias"}},
      {"DatabaseAccess = None, and a path instead of an alias",
       On(aliasesOnly, aliasesFolder + "/data/db.fdb"),
       "SYSDBA",
       "",
       {cc::isc_conf_access_denied, cc::isc_map_load},
       {"database_access_denied"},
       {"login_rejected", "database_missing", "database_permission"},
       4,
       {"alias", "databases.conf"}},
  };
  for (const ProgramCase& c : cases) {
    ExpectCase(c, Client("access-" + std::to_string(&c - cases.data())));
  }
}

// A Windows path sent to this server, which is not on Windows, and the same path with no host,
// whose letter this machine's library takes for a host.
TEST_F(ProgramCases, AWindowsPathWhereNoWindowsReadsIt) {
  const std::vector<ProgramCase> cases = {
      {"a Windows path sent to a server on Linux",
       Remote("C:\\Data\\EMPLOYEE.FDB"),
       "SYSDBA",
       "",
       {cc::isc_unavailable},
       {"windows_path"},
       {"provider_missing", "database_missing"},
       4,
       {"as the server's own system writes it"}},
      {"a Windows path with no host, on Linux",
       "C:\\Data\\EMPLOYEE.FDB",
       "SYSDBA",
       "",
       {cc::isc_network_error, cc::isc_net_lookup_err, cc::isc_host_unknown},
       {"windows_path"},
       {},
       4,
       {"named before it"}},
  };
  for (const ProgramCase& c : cases) {
    const json report = ExpectCase(c, Client("windows-" + std::to_string(&c - cases.data())));
    ASSERT_FALSE(report["diagnosis"].empty());
    EXPECT_NE(report["diagnosis"][0]["facts"].value("drive_path", "").find("\\Data\\"),
              std::string::npos)
        << report["diagnosis"][0].dump();
  }
}

// A server whose security database holds no user for its plugin, and a user defined only for
// Legacy_UserManager on a server that logs in with Srp alone.
TEST_F(ProgramCases, LoginsThatTheSecurityDatabaseCannotTake) {
  const std::string emptyFolder = folder_->Path() + "/no-users";
  const std::string srpFolder = folder_->Path() + "/srp-only";
  std::filesystem::create_directories(emptyFolder);
  std::filesystem::create_directories(srpFolder);
  FirebirdServer noUsers;
  ASSERT_TRUE(noUsers.Start(emptyFolder, password_, emptyFolder + "/data/db.fdb"));
  // Before any login opens it: a new, empty database in the security database's place.
  std::filesystem::remove(emptyFolder + "/root/security.fdb");
  ASSERT_TRUE(CreateDatabase(emptyFolder + "/root/security.fdb",
                             {{"FIREBIRD_LOCK", emptyFolder + "/made-lock"}}));

  // BOB is made for Legacy_UserManager alone.
  const std::string bobPassword = NewPassword().substr(0, 8);
  ServerSetup srp{"AuthServer = Srp\nUserManager = Legacy_UserManager, Srp\n", true};
  srp.Statements =
      "CREATE USER BOB PASSWORD '" + bobPassword + "' USING PLUGIN Legacy_UserManager;\n";
  FirebirdServer srpOnly;
  ASSERT_TRUE(srpOnly.Start(srpFolder, password_, srpFolder + "/data/db.fdb", srp));

  const std::vector<ProgramCase> cases = {
      {"a security database with no user for the server's plugin",
       "127.0.0.1/" + std::to_string(noUsers.Port()) + ":" + emptyFolder + "/data/db.fdb",
       "SYSDBA",
       "",
       {cc::isc_missing_data_structures},
       {"no_users_for_plugin"},
       {"auth_plugin_mismatch", "login_rejected"},
       4,
       {"CREATE USER", "SecurityDatabase"}},
      {"a user defined for Legacy_UserManager alone, on a server that logs in with Srp",
       "127.0.0.1/" + std::to_string(srpOnly.Port()) + ":" + srpFolder + "/data/db.fdb",
       "BOB",
       bobPassword,
       {cc::isc_login},
       {"login_rejected"},
       {"auth_plugin_mismatch"},
       4,
       {"Check both", "Legacy_UserManager", "USING PLUGIN Srp", "AuthServer"}},
  };
  for (const ProgramCase& c : cases) {
    ExpectCase(c, Client("logins-" + std::to_string(&c - cases.data())));
  }
}

// A server whose security database is missing: it cannot check any login, which no client
// setting mends; its log on this machine says why, and the finding quotes it.
TEST_F(ProgramCases, AServerWithoutItsSecurityDatabaseIsQuotedFromItsLog) {
  const std::string folder = folder_->Path() + "/no-security";
  std::filesystem::create_directories(folder);
  FirebirdServer server;
  ASSERT_TRUE(server.Start(folder, password_, folder + "/data/db.fdb"));
  // Before any login opens it.
  std::filesystem::remove(folder + "/root/security.fdb");
  const ProgramCase c{"a server whose security database is missing",
                      "127.0.0.1/" + std::to_string(server.Port()) + ":" + folder + "/data/db.fdb",
                      "SYSDBA",
                      "",
                      {cc::isc_login_error},
                      {"login_check_failed"},
                      {"auth_plugin_mismatch", "login_rejected"},
                      4,
                      {"firebird.log", "SecurityDatabase"}};
  const json report = ExpectCase(c, Client("no-security"));
  ASSERT_FALSE(report["diagnosis"].empty());
  const json& facts = report["diagnosis"][0]["facts"];
  ASSERT_TRUE(facts.contains("server_log")) << "no log named: " << facts.dump();
  EXPECT_EQ(access(facts["server_log"].get<std::string>().c_str(), R_OK), 0) << facts.dump();
  const std::string said = facts.value("server_log_says", "");
  EXPECT_NE(said.find(folder + "/root/security.fdb"), std::string::npos) << facts.dump();
  EXPECT_NE(said.find("No such file or directory"), std::string::npos) << facts.dump();
  EXPECT_EQ(report["retries"], json::array()) << "the client lacks no plugin";
}

// An nftables table of its own that drops TCP packets to one port of 127.0.0.1, removed when it
// goes, whatever the test did meanwhile.
class DroppingRule {
 public:
  explicit DroppingRule(int port) : table_("ibapitest_drop_" + std::to_string(getpid())) {
    const ProgramRun made = RunProgram(
        {"/bin/sh", "-c",
         "command -v nft >/dev/null || exit 127; nft add table inet \"$1\" && "
         "nft add chain inet \"$1\" input '{ type filter hook input priority -10 ; }' && "
         "nft add rule inet \"$1\" input ip daddr 127.0.0.1 tcp dport \"$2\" drop",
         "sh", table_, std::to_string(port)},
        {}, "", std::chrono::seconds(30));
    made_ = made.ExitCode == 0;
    refusal_ = made.ExitCode == 127 ? std::string(
                                          "nft is not installed (scripts/setup installs "
                                          "nftables)")
                                    : "nft could not add the rule (it needs CAP_NET_ADMIN, as "
                                      "root in CI): " +
                                          made.Output;
  }
  ~DroppingRule() {
    RunProgram({"/bin/sh", "-c", "nft delete table inet \"$1\" 2>/dev/null", "sh", table_}, {}, "",
               std::chrono::seconds(30));
  }
  DroppingRule(const DroppingRule&) = delete;
  DroppingRule& operator=(const DroppingRule&) = delete;
  bool Made() const { return made_; }
  const std::string& Refusal() const { return refusal_; }

 private:
  std::string table_;
  bool made_ = false;
  std::string refusal_;
};

// A firewall that drops the packets to a running server's port: Firebird 3's client would wait
// for the system's TCP connect, far past --timeout, so the checker's own probe beside the
// attach names no_route before the run ends.
TEST_F(ProgramCases, AFirewallThatDropsIsNamedBeforeTheRunEnds) {
  const std::string folder = folder_->Path() + "/dropped";
  std::filesystem::create_directories(folder);
  FirebirdServer server;
  ASSERT_TRUE(server.Start(folder, password_, folder + "/data/db.fdb"));
  const DroppingRule rule(server.Port());
  if (!rule.Made()) {
    GTEST_SKIP() << rule.Refusal();
  }
  ProgramCase c{"a firewall rule that drops the server's packets",
                "127.0.0.1/" + std::to_string(server.Port()) + ":" + folder + "/data/db.fdb",
                "SYSDBA",
                "",
                {},
                {"no_route"},
                {"no_listener", "server_not_answering", "not_firebird"},
                7,
                {"firewalls"}};
  // Firebird's own library alone would wait for its connect (135 s).
  c.LibraryOwnWords = false;
  c.Timeout = 4;
  const json report = ExpectCase(c, Client("dropped"));
  ASSERT_FALSE(report["diagnosis"].empty());
  EXPECT_EQ(report["diagnosis"][0]["facts"].value("port", ""), std::to_string(server.Port()));
  EXPECT_EQ(report["steps"][2]["status"], "timeout") << report["steps"][2].dump();
}

// The bridge bounds the attach by its own timeout: against a stopped server its failure is
// the bridge's, never a cut file or a server that answered.
TEST_F(ProgramCases, TheBridgesTimeBoundAgainstAHungServerIsTheBridges) {
  const std::string bridge = folder_->Path() + "/bridge";
  std::filesystem::create_directories(bridge);
  std::filesystem::copy_file(std::filesystem::path(IBAPICHECK_PROGRAM).parent_path() / "gds32.dll",
                             bridge + "/gds32.dll",
                             std::filesystem::copy_options::overwrite_existing);
  WriteFile(bridge + "/gds32.conf", "timeout = 2\n");
  ProgramCase c{"the bridge's timeout against a stopped server",
                Remote(Database()),
                "SYSDBA",
                "",
                {cc::isc_random, cc::isc_random},
                {"bridge_failure"},
                {"truncated_database", "not_a_database"},
                4,
                {"time bound"}};
  c.Library = bridge + "/gds32.dll";
  c.LibraryOwnWords = false;  // Firebird's library alone would wait for its connect timeout
  server_->Pause();
  const json report = ExpectCase(c, Client("bridge-time"));
  server_->Resume();
  ASSERT_FALSE(report["diagnosis"].empty());
  EXPECT_NE(report["diagnosis"][0]["facts"].value("bridge_says", "").find("timeout"),
            std::string::npos)
      << report["diagnosis"][0].dump();
}

}  // namespace
}  // namespace check::diagnosis
