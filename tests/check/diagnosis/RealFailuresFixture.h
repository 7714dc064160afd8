// The suite of real failures: three private servers (plain, Legacy_Auth only, mixed), the
// real cases with the cause each must get, and the built checker's JSON report read back.
#pragma once

#include "tests/check/diagnosis/RealDiagnosisHelpers.h"

namespace check::diagnosis {

// The servers are started once and shared by all tests of the suite. A test takes an environment
// from Client, passes it to Attach with a connection name, and hands the outcome to Diagnose with
// the same name, user and environment. Diagnose returns cause keys in order, to compare with the
// Causes of a RealCase.
class RealFailures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    password_ = NewPassword();
    plain_ = std::make_unique<FirebirdServer>();
    legacy_ = std::make_unique<FirebirdServer>();
    mixed_ = std::make_unique<FirebirdServer>();
    // Each server has a folder of its own, so their settings and databases do not mix. RealCases
    // builds its database paths from the same layout; change both together.
    std::filesystem::create_directories(folder_->Path() + "/plain");
    std::filesystem::create_directories(folder_->Path() + "/legacy");
    std::filesystem::create_directories(folder_->Path() + "/mixed");
    // The chain stops at the first server that fails to start, and the later ones are then not
    // tried. `started_` records the result for SetUp.
    started_ =
        plain_->Start(folder_->Path() + "/plain", password_,
                      folder_->Path() + "/plain/data/db.fdb") &&
        legacy_->Start(folder_->Path() + "/legacy", password_,
                       folder_->Path() + "/legacy/data/db.fdb",
                       {"AuthServer = Legacy_Auth\nUserManager = Legacy_UserManager, Srp\n"
                        "WireCrypt = Required\n",
                        true}) &&
        // Takes Legacy_Auth logins (SYSDBA is defined for it alone), and does not
        // require encryption.
        mixed_->Start(folder_->Path() + "/mixed", password_, folder_->Path() + "/mixed/data/db.fdb",
                      {"AuthServer = Srp, Legacy_Auth\n"
                       "UserManager = Legacy_UserManager, Srp\nWireCrypt = Enabled\n",
                       true});
  }
  // The servers go before the folder, because their databases lie inside it. Being static, they
  // would otherwise last until the program exits.
  static void TearDownTestSuite() {
    plain_.reset();
    legacy_.reset();
    mixed_.reset();
    folder_.reset();
  }
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
  // that is not there.
  void SetUp() override { ASSERT_TRUE(started_) << "the test servers did not start"; }

  // A client root whose firebird.conf holds `settings`, and the environment that uses it.
  static std::map<std::string, std::string> Client(const std::string& name,
                                                   const std::string& settings) {
    // The folder is named after `name`, so two clients with different settings need different
    // names, or they share one firebird.conf.
    const std::string root = folder_->Path() + "/client-" + name;
    std::filesystem::create_directories(root);
    std::error_code ignored;
    // The error code overload does not throw when the link already exists, as it does on a second
    // call with the same name.
    std::filesystem::create_directory_symlink(FIREBIRD_INTL_FOLDER, root + "/intl", ignored);
    WriteFile(root + "/firebird.conf", settings);
    // All clients share one lock folder, the path that Diagnose also puts in its input and
    // RealCases gives to gfix. The password travels in the environment because Attach passes only
    // the name, the user and the configs as arguments.
    return {{"FIREBIRD", root},
            {"FIREBIRD_LOCK", folder_->Path() + "/client-lock"},
            {"DIAGNOSIS_TEST_PASSWORD", password_}};
  }

  static std::string Remote(const FirebirdServer& server, const std::string& path) {
    return "127.0.0.1/" + std::to_string(server.Port()) + ":" + path;
  }

  // Gathers the facts for `name` after `outcome` as the diagnosis will, with the retries the
  // planner asks for made with the same client, and names the causes.
  static std::vector<std::string> Diagnose(const std::string& name, const std::string& user,
                                           const AttachOutcome& outcome,
                                           const std::map<std::string, std::string>& client,
                                           std::vector<std::string>* retried = nullptr) {
    // The facts are filled in stages, and the order counts: the name decides whether the network
    // and the file are looked at, and the settings feed the retry plan. NameCauses comes last and
    // sees everything gathered.
    DiagnosisFacts facts;
    facts.Codes = outcome.Codes;
    facts.SystemErrorSaid = ReadSystemError(outcome.Messages);
    facts.AttachMilliseconds = outcome.Milliseconds;
    facts.User = user;
    facts.Name = ReadConnectionName({name, false});
    ClientSettingsInput input;
    // `at` throws for a missing key, so a client without FIREBIRD leaves the variable unset in the
    // input.
    if (client.count("FIREBIRD") != 0) {
      input.FirebirdVariable = client.at("FIREBIRD");
    }
    input.LibraryPath = FIREBIRD_CLIENT_LIBRARY;
    input.FirebirdLockVariable = folder_->Path() + "/client-lock";
    input.LockFolderParent = "/tmp";
    facts.Settings = GatherClientSettings(input);
    if (facts.Name->Service) {
      // A service name that gives no port is a fact of its own, and it also turns off the network
      // probe below, which would have no port to try.
      facts.ServiceUnresolved = !LookUpService(*facts.Name->Service).Port;
    }
    if (facts.Name->Route == RouteKind::Remote && !facts.ServiceUnresolved) {
      NetworkPathInput path;
      path.Host = facts.Name->Host;
      path.Port = facts.Name->Port;
      path.DatabasePath = facts.Name->Path;
      path.Login = user;
      // An absolute deadline, 1500 ms from now, set just before the probe so that the earlier
      // steps do not use it up.
      path.Deadline = Clock::now() + milliseconds(1500);
      facts.Network = ProbeNetworkPath(path);
    }
    // The path is examined only when it names a file on this machine: an embedded attach, or a
    // server reached through a loopback host. For another host, the same path would say nothing
    // about the server's file.
    if (facts.Name->Route == RouteKind::Embedded || facts.Name->LoopbackHost) {
      facts.File = ExamineDatabaseFile({facts.Name->Path, 0});
    }
    RetrySettings settings{facts.Settings->AuthClient.Value, facts.Settings->WireCrypt.Value,
                           facts.Settings->Providers.Value, facts.Settings->ConfigFile};
    // The plan is made once, from the codes of the first attach; what a retry returns can end the
    // loop but does not add attempts.
    const auto attempts = PlanRetries(outcome.Codes, settings, facts.Name->Route);
    std::vector<RetryOutcome> outcomes;
    for (const RetryAttempt& attempt : attempts) {
      // Name, user and environment are those of the first attach, and only the attempt's Config is
      // added. A different result can therefore be put down to that setting.
      const AttachOutcome again = Attach(name, user, client, {attempt.Config});
      if (retried != nullptr) {
        retried->push_back(attempt.Config + " -> " + again.Output);
      }
      // outcomes[i] belongs to attempts[i]. After an early end `outcomes` is the shorter list:
      // with three attempts and a stop at the second, it holds two entries.
      outcomes.push_back({again.Passed, again.Codes, again.Milliseconds});
      // Each retry is judged against the first attach's codes, not against the retry before it.
      // The outcome is stored first, so the one that ends the loop also reaches ReadRetries.
      if (EndsRetries(outcome.Codes, outcomes.back())) {
        break;
      }
    }
    // Without a finding, Retry keeps its default and the causes rest on the other facts.
    if (auto finding = ReadRetries(outcome.Codes, attempts, outcomes, settings)) {
      facts.Retry = *finding;
    }
    return Keys(NameCauses(facts));
  }

  // Pointers, so that nothing is created before SetUpTestSuite runs; `static inline` lets the
  // header define them without a separate source file.
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::unique_ptr<FirebirdServer> plain_;
  static inline std::unique_ptr<FirebirdServer> legacy_;
  static inline std::unique_ptr<FirebirdServer> mixed_;
  static inline std::string password_;
  static inline bool started_ = false;
};

// One row of the table in RealCases: how to attach, and what must come of it. Rows are written as
// plain braced lists, so the order of the fields is part of the format; a new field in the middle
// shifts the values of every row.
struct RealCase {
  const char* What;
  std::string Name;
  std::string User;
  std::string ClientSettings;  // the client root's firebird.conf
  // True only in the row for a wrong password; the other rows expect their failure although the
  // password is right.
  bool WrongPassword;
  std::vector<std::int64_t> Codes;  // the library's codes, as measured
  // The order matters: the host:PORT:path row wants "port_syntax" before "no_listener".
  std::vector<const char*> Causes;  // the first causes, in order
  // It is 1 in the four rows where authentication, encryption or Providers do not fit, and 0 in
  // the rest, where other client settings would not help.
  std::size_t MostRetries;          // attaches the diagnosis added
};

// The real failures, each with the codes Firebird's library gives and the causes it must
// name; the files they open are made in the suite's folder, the web server is `web`.
inline std::vector<RealCase> RealCases(const std::string& folder, const FirebirdServer& plain,
                                       const FirebirdServer& legacy, const HttpListener& web) {
  // Builds the same form as RealFailures::Remote, which is protected and so out of reach for a
  // free function.
  const auto Remote = [](const FirebirdServer& server, const std::string& path) {
    return "127.0.0.1/" + std::to_string(server.Port()) + ":" + path;
  };
  // `folder` must be the suite's folder and the servers must already be started, since the
  // database is copied and the ports are read below.
  const std::string plainDb = folder + "/plain/data/db.fdb";
  const std::string legacyDb = folder + "/legacy/data/db.fdb";
  const std::string text = folder + "/notes.txt";
  WriteFile(text, "notes\n");
  const std::string bigText = folder + "/long-notes.txt";
  // This is 65536 bytes against the 6 of notes.txt. The two sizes fail with different codes,
  // isc_bad_db_format here and isc_random there, yet both must be named "not_a_database".
  WriteFile(bigText, std::string(64 * 1024, 'n'));
  const std::string firstBytes = folder + "/first4096.fdb";
  // Keeps the real start of a database and loses the rest. The library gives isc_io_error and
  // isc_random as it does for the short text, so the cause has to come from the file's content.
  CopyBytes(plainDb, firstBytes, 4096);
  const std::string old = folder + "/old.fdb";
  // Works on a copy, because the server rows still need plainDb intact. Overwriting gives a fresh
  // copy if the table is built again in the same folder.
  std::filesystem::copy_file(plainDb, old, std::filesystem::copy_options::overwrite_existing);
  {
    // Opening with both in and out keeps the content; out alone would empty the file. The braces
    // close the stream, so the change is on disk before any attach.
    std::fstream file(old, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(18);
    // The two puts fill offsets 18 and 19, which read as the little-endian number 0x800B. The row
    // for an old structure expects isc_wrong_ods from it.
    file.put(static_cast<char>(0x0B)).put(static_cast<char>(0x80));
  }
  const std::string shut = folder + "/shut.fdb";
  std::filesystem::copy_file(plainDb, shut, std::filesystem::copy_options::overwrite_existing);
  // The name is a bare path, so gfix opens the copy locally, without a server, and uses the
  // clients' lock folder.
  const ProgramRun shutdown =
      RunProgram({GFIX_PROGRAM, "-user", "SYSDBA", "-shut", "full", "-force", "0", shut},
                 {{"FIREBIRD_LOCK", folder + "/client-lock"}}, "", std::chrono::seconds(60));
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. If gfix
  // fails, the table is still returned, and the shutdown row will not meet the state it needs.
  EXPECT_EQ(shutdown.ExitCode, 0) << "gfix -shut: " << shutdown.Output;
  const std::string port = std::to_string(plain.Port());
  // The rows hold only names with port numbers in them, so the servers and the web listener must
  // still be running when a row is used. Names without a host open the file locally, through the
  // embedded engine.
  return {
      {"a wrong password",
       Remote(plain, plainDb),
       "SYSDBA",
       "",
       true,
       {client_codes::isc_login},
       {"login_rejected"},
       0},
      {"a Legacy_Auth client on an Srp server",
       Remote(plain, plainDb),
       "SYSDBA",
       "AuthClient = Legacy_Auth\n",
       false,
       {client_codes::isc_login_error},
       {"auth_plugin_mismatch"},
       1},
      {"a client that disables encryption on a server that requires it",
       Remote(plain, plainDb),
       "SYSDBA",
       "WireCrypt = Disabled\n",
       false,
       {client_codes::isc_wirecrypt_incompatible},
       {"wire_crypt_mismatch"},
       1},
      {"a Legacy_Auth-only server that requires encryption",
       Remote(legacy, legacyDb),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_miss_wirecrypt},
       {"legacy_auth_without_encryption"},
       1},
      {"host:PORT:path",
       "127.0.0.1:" + port + ":" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_connect_err},
       {"port_syntax", "no_listener"},
       0},
      {"a web server on the port",
       Remote(plain, plainDb).replace(10, port.size(), std::to_string(web.Port())),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_connect_reject},
       {"not_firebird"},
       0},
      {"nothing on the port",
       "127.0.0.1/" + std::to_string(ClosedPort()) + ":" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_connect_err},
       {"no_listener"},
       0},
      {"a host that does not resolve",
       "nosuchhost.invalid:/x.fdb",
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_lookup_err,
        client_codes::isc_host_unknown},
       {"host_unknown"},
       0},
      {"an undefined alias",
       Remote(plain, "nosuchalias"),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       {"alias_unknown"},
       0},
      {"a file missing on a loopback server",
       Remote(plain, folder + "/none.fdb"),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       {"database_missing"},
       0},
      {"a missing local file",
       folder + "/none.fdb",
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       {"database_missing"},
       0},
      // Measured: shorter than a page, a file gets the codes of a cut database.
      {"a text file of 6 bytes",
       text,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_random},
       {"not_a_database"},
       0},
      {"a text file of 64 KiB",
       bigText,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_bad_db_format},
       {"not_a_database"},
       0},
      {"the first 4096 bytes of a database",
       firstBytes,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_random, client_codes::isc_bug_check},
       {"truncated_database"},
       0},
      {"a structure of Firebird 2.0",
       old,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_wrong_ods},
       {"ods_unsupported"},
       0},
      {"a service name that this machine's services list does not hold",
       "127.0.0.1/no-such-service-ibapi:" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_lookup_err,
        client_codes::isc_host_unknown},
       {"service_unknown"},
       0},
      {"a port number out of range",
       "127.0.0.1/70000:" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_connect_err},
       {"service_unknown"},
       0},
      {"a database shut down with gfix -shut full",
       shut,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_shutdown},
       {"database_shutdown"},
       0},
      {"a local path with Providers = Remote",
       plainDb,
       "SYSDBA",
       "Providers = Remote\n",
       false,
       {client_codes::isc_unavailable},
       {"provider_missing"},
       1},
  };
}

// ---- The program's own report ---------------------------------------------------------

using json = nlohmann::json;

// ExitCode stays -1 until a run fills it in. Output keeps the raw text, which is what to print
// when Report could not be parsed.
struct CheckerRun {
  int ExitCode = -1;
  json Report;
  std::string Output;
};

// Runs the built ibapicheck --json on Firebird's own library with `timeout` seconds, as `user`
// with the client `environment` (its DIAGNOSIS_TEST_PASSWORD given as DatabasePassword unless
// `passwordVariable` names another variable to carry it).
inline CheckerRun RunChecker(const std::string& name, const std::string& user,
                             std::map<std::string, std::string> environment, int timeout = 10,
                             const std::vector<std::string>& options = {},
                             const std::string& passwordVariable = "DatabasePassword") {
  // The environment is a copy, so the caller's map is not changed. The password is added under the
  // second name, and the first entry stays.
  if (environment.count("DIAGNOSIS_TEST_PASSWORD") != 0) {
    environment[passwordVariable] = environment.at("DIAGNOSIS_TEST_PASSWORD");
  }
  std::vector<std::string> arguments = {
      IBAPICHECK_PROGRAM,      "--json", "--library", FIREBIRD_CLIENT_LIBRARY, "--timeout",
      std::to_string(timeout), "--user", user};
  // Options go before the connection name, which is the last argument.
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(name);
  // The 120 seconds are the test's own limit, for a checker that hangs. Keep `timeout` well below
  // it, or the checker is cut off before its own --timeout can show.
  const ProgramRun run = RunProgram(arguments, environment, "", std::chrono::seconds(120));
  CheckerRun result;
  result.ExitCode = run.ExitCode;
  result.Output = run.Output;
  // With false as the third argument, text that is not JSON gives a discarded value instead of an
  // exception. Check is_discarded() before reading Report.
  result.Report = json::parse(run.Output, nullptr, false);
  return result;
}

// The report must hold "diagnosis", and each entry a "cause" string: operator[] on a const json
// does not create or check for a missing key. The keys keep the report's order.
inline std::vector<std::string> CauseKeys(const json& report) {
  std::vector<std::string> keys;
  for (const json& entry : report["diagnosis"]) {
    keys.push_back(entry["cause"]);
  }
  return keys;
}

// The report's own times: the diagnosis within --timeout, the retries within the diagnosis.
inline void ExpectWithinTimeout(const json& report, int timeout) {
  // ASSERT leaves only this function, so the calling test goes on after a failure. It also guards
  // the conversion below, which would throw for a value that is not a number.
  ASSERT_TRUE(report["diagnosis_ms"].is_number()) << report.dump(2);
  const std::int64_t diagnosis = report["diagnosis_ms"];
  std::int64_t retries = 0;
  for (const json& retry : report["retries"]) {
    retries += retry["ms"].get<std::int64_t>();
  }
  // With retries of 300 and 450 ms, a diagnosis of 900 ms and a timeout of 10, the checks are 750
  // <= 900 and 900 <= 10000. Without retries the sum is 0.
  EXPECT_LE(retries, diagnosis);
  EXPECT_LE(diagnosis, timeout * 1000) << "the diagnosis ran past --timeout";
}

}  // namespace check::diagnosis
