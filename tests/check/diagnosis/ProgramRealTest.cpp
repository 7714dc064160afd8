// The built checker's own report on the real failures: each cause after the library's own
// words, no retry with --no-retry, the bridge's failures as the bridge's, and a passing
// connection described and warned of.
#include "tests/check/diagnosis/RealFailuresFixture.h"

namespace check::diagnosis {
namespace {

// Each row of RealCases goes through a checker process of its own, and the JSON it writes is held
// to the row: the attach step's codes exactly, the first causes in order, and an upper bound on
// retries. The printed "measured" lines record what was seen and decide nothing.
TEST_F(RealFailures, TheProgramNamesEachCauseAfterTheLibrarysOwnWords) {
  HttpListener web;
  const std::vector<RealCase> cases = RealCases(folder_->Path(), *plain_, *legacy_, web);
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The difference of the two pointers is the row's index, giving the names program-0, program-1
    // and so on. It works only because the loop takes each row by reference; a copied row would
    // lie outside the vector.
    auto client = Client("program-" + std::to_string(&c - cases.data()), c.ClientSettings);
    if (c.WrongPassword) {
      // The prefix makes the value differ from the real password, whatever that happens to be.
      client["DIAGNOSIS_TEST_PASSWORD"] = "wrong-" + password_;
    }
    const CheckerRun run = RunChecker(c.Name, c.User, client);
    // Output that is no JSON arrives as a discarded value. The test must stop here, because the
    // lookups below go through a const json, where operator[] on a key that is absent is
    // undefined.
    ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
    const json& report = run.Report;
    EXPECT_EQ(run.ExitCode, 4) << run.Output;
    // The step keeps the library's own codes and messages; the diagnosis comes after them.
    EXPECT_EQ(report["steps"][2]["codes"].get<std::vector<std::int64_t>>(), c.Codes);
    EXPECT_FALSE(report["steps"][2]["messages"].empty());
    const std::vector<std::string> causes = CauseKeys(report);
    std::printf("measured: ibapicheck: %s: %s; retries %s; diagnosis %s ms\n", c.What,
                testing::PrintToString(causes).c_str(), report["retries"].dump().c_str(),
                report["diagnosis_ms"].dump().c_str());
    // This has to be an ASSERT, since the loop below indexes causes by the row's length. Further
    // causes may follow: a row with two causes accepts a report with three when the first two
    // match in order.
    ASSERT_GE(causes.size(), c.Causes.size()) << report["diagnosis"].dump(2);
    for (std::size_t i = 0; i < c.Causes.size(); ++i) {
      EXPECT_EQ(causes[i], c.Causes[i]) << report["diagnosis"].dump(2);
    }
    EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{})
        << report["diagnosis"].dump(2);
    for (const json& entry : report["diagnosis"]) {
      EXPECT_FALSE(entry["text"].get<std::string>().empty());
      // A cause may come without a fix, which the report gives as null and not as an empty string.
      EXPECT_TRUE(entry["fix"].is_string() || entry["fix"].is_null());
      EXPECT_TRUE(entry["facts"].is_object());
    }
    EXPECT_LE(report["retries"].size(), c.MostRetries) << report["retries"].dump();
    EXPECT_EQ(report["connection"]["route"], nullptr) << "no connection was made";
    // This shows that the run used the row's own configuration root and not the machine's, without
    // which the row's ClientSettings would prove nothing.
    EXPECT_EQ(report["client_settings"]["config_file"], client.at("FIREBIRD") + "/firebird.conf");
    ExpectWithinTimeout(report, 10);
  }
}

// Three runs share one target and one client that offers Legacy_Auth alone: a JSON run whose
// single retry with a wider AuthClient passes, a text run that must show the same in order, and a
// run with --no-retry that must reach the same first cause without it.
TEST_F(RealFailures, TheProgramWithNoRetryMakesNone) {
  const auto client = Client("program-no-retry", "AuthClient = Legacy_Auth\n");
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  const CheckerRun retried = RunChecker(name, "SYSDBA", client);
  // An ASSERT, as the next line reads element 0.
  ASSERT_EQ(retried.Report["retries"].size(), 1u) << retried.Output;
  EXPECT_EQ(retried.Report["retries"][0]["passed"], true) << retried.Output;
  // at(0) throws on an empty list, so a report with no cause fails the test instead of reading
  // past the end.
  EXPECT_EQ(CauseKeys(retried.Report).at(0), "auth_plugin_mismatch");
  // The text shows the retry's item whole, its outcome under it, then the cause and its fix.
  auto environment = client;
  // The text run goes through RunProgram directly, so the test itself puts the password in the
  // environment. It does so in a copy, which leaves client as it was for the --no-retry run.
  environment["DatabasePassword"] = password_;
  const ProgramRun text = RunProgram(
      {IBAPICHECK_PROGRAM, "--library", FIREBIRD_CLIENT_LIBRARY, "--user", "SYSDBA", name},
      environment, "", std::chrono::seconds(60));
  // Heading, retried setting and outcome are searched for as one string, so they must stand on
  // consecutive lines; finding the three pieces apart would not show that the outcome belongs to
  // this item.
  const std::size_t retry =
      text.Output.find("\nRetries\n  AuthClient=Srp256, Srp, Legacy_Auth\n    passed, ");
  EXPECT_NE(retry, std::string::npos) << text.Output;
  EXPECT_LT(retry, text.Output.find("\nDiagnosis\n  auth_plugin_mismatch\n")) << text.Output;
  // The expected text comes from DescribeCause, so rewording the fix needs no change here.
  EXPECT_NE(
      text.Output.find("    Fix: " + std::string(DescribeCause(CauseId::AuthPluginMismatch).Fix)),
      std::string::npos)
      << text.Output;
  EXPECT_NE(text.Output.find("    setting: AuthClient = Srp256, Srp, Legacy_Auth\n"),
            std::string::npos)
      << text.Output;
  // The timeout of 10 is spelled out only because the extra arguments come after it in
  // RunChecker's parameter list.
  const CheckerRun plain = RunChecker(name, "SYSDBA", client, 10, {"--no-retry"});
  EXPECT_EQ(plain.ExitCode, 4);
  EXPECT_EQ(plain.Report["retries"], json::array()) << plain.Output;
  EXPECT_EQ(CauseKeys(plain.Report).at(0), "auth_plugin_mismatch") << "named from the code alone";
}

// The checker in a mount namespace of its own, with a tmpfs over a folder that holds a copy of
// a database: this process sees the file, the loopback server sees an empty folder.
TEST_F(RealFailures, TheServersWordsDecideWhereItSeesAnotherFilesystem) {
  // The folder must exist before the run, as the mount needs a place to go. It stays empty outside
  // the namespace, which is what the server, started earlier by the fixture, sees.
  const std::string hidden = folder_->Path() + "/hidden";
  std::filesystem::create_directories(hidden);
  const std::string name = Remote(*plain_, hidden + "/db.fdb");
  auto environment = Client("program-namespace", "");
  environment["DatabasePassword"] = password_;
  // In the shell line "sh" is $0, the hidden folder $1 and the source database $2; shift 2 then
  // leaves the checker's own command line in "$@". exec puts the checker in the shell's place, so
  // the exit status is the checker's.
  const ProgramRun run = RunProgram(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
       "mount -t tmpfs tmpfs \"$1\" && cp \"$2\" \"$1/db.fdb\" && shift 2 && exec \"$@\"", "sh",
       hidden, folder_->Path() + "/plain/data/db.fdb", IBAPICHECK_PROGRAM, "--json", "--library",
       FIREBIRD_CLIENT_LIBRARY, "--timeout", "10", "--user", "SYSDBA", name},
      environment, "", std::chrono::seconds(60));
  const json report = json::parse(run.Output, nullptr, false);
  // The shell's steps are joined by &&, so if the mount or the copy is refused the checker does
  // not start and there is no report; the test ends here with the output.
  ASSERT_FALSE(report.is_discarded()) << run.Output;
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  EXPECT_EQ(report["steps"][2]["codes"].get<std::vector<std::int64_t>>(),
            (std::vector<std::int64_t>{client_codes::isc_io_error, client_codes::isc_io_open_err}));
  ASSERT_FALSE(report["diagnosis"].empty()) << run.Output;
  const json& first = report["diagnosis"][0];
  EXPECT_EQ(first["cause"], "database_missing") << report["diagnosis"].dump(2);
  EXPECT_EQ(first["facts"]["opener_says"], "No such file or directory") << first.dump(2);
  // The finding has to carry both views: the server's system error says the file is missing, while
  // this machine has one at the same path. The first cause must follow the server's view.
  EXPECT_NE(first["facts"]["this_machine"].get<std::string>().find("a file at this path"),
            std::string::npos)
      << first.dump(2);
  EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{}) << first.dump(2);
  std::printf("measured: a server that sees another filesystem: %s\n",
              report["diagnosis"].dump().c_str());
}

// 200 targets on 64 threads in a process limited to 64 open files: the targets that fail for
// want of a descriptor are named so, never as a login plugin mismatch.
TEST_F(RealFailures, TargetsOutOfDescriptorsAreNamedSo) {
  if (UNDER_UBSAN) {
    GTEST_SKIP() << "UndefinedBehaviorSanitizer checks memory through a pipe, which a process "
                    "out of descriptors cannot open: its own checks fail there (\"invalid "
                    "vptr\", \"memory cannot be printed\"); the plain build runs this test";
  }
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  const std::string targets = folder_->Path() + "/many-targets";
  std::string lines;
  for (int i = 0; i < 200; ++i) {
    // One target a line, the name and the user parted by a tab. The password is not in the file;
    // it goes through the environment.
    lines += name + "\tSYSDBA\n";
  }
  WriteFile(targets, lines);
  auto environment = Client("program-descriptors", "");
  environment["DatabasePassword"] = password_;
  // The limit is set in the child shell and kept across exec, so it binds the checker alone and
  // the test process keeps its own.
  const ProgramRun run = RunProgram(
      {"/bin/sh", "-c", "ulimit -n 64 && exec \"$@\"", "sh", IBAPICHECK_PROGRAM, "--json", "--jobs",
       "64", "--library", FIREBIRD_CLIENT_LIBRARY, "--timeout", "20", "--targets", targets},
      environment, "", std::chrono::seconds(120));
  std::istringstream reports(run.Output);
  int passed = 0;
  int failed = 0;
  int namedLimit = 0;
  std::map<std::string, int> firstCauses;
  // With --targets each report is one line of JSON. A line that does not parse or has no diagnosis
  // is passed over here and counted nowhere, so a lost report shows up in the total of 200 below.
  for (std::string line; std::getline(reports, line);) {
    const json report = json::parse(line, nullptr, false);
    if (report.is_discarded() || !report.contains("diagnosis")) {
      continue;
    }
    const std::vector<std::string> causes = CauseKeys(report);
    if (report["steps"][2]["status"] == "ok") {
      ++passed;
      continue;
    }
    ++failed;
    // The key joins the first cause with the step's codes and messages, so equal failures fold
    // into one entry with a count. The map serves only the printed summary.
    ++firstCauses[(causes.empty() ? std::string("(none)") : causes[0]) + " after " +
                  report["steps"][2]["codes"].dump() + " " + report["steps"][2]["messages"].dump()];
    // Adds one for a target however often the cause stands in its list, which keeps the number
    // comparable with failed.
    namedLimit += std::count(causes.begin(), causes.end(), "descriptor_limit") > 0 ? 1 : 0;
    EXPECT_EQ(std::count(causes.begin(), causes.end(), "auth_plugin_mismatch"), 0) << line;
    EXPECT_EQ(std::count(causes.begin(), causes.end(), "login_check_failed"), 0) << line;
    EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{}) << line;
  }
  std::printf(
      "measured: 200 targets, --jobs 64, ulimit -n 64: %d passed, %d failed, %d named "
      "descriptor_limit; first causes %s\n",
      passed, failed, namedLimit, testing::PrintToString(firstCauses).c_str());
  EXPECT_EQ(passed + failed, 200) << run.Output.substr(0, 2000);
  // How many targets run short depends on how the threads overlap, so no fixed number is expected,
  // only that the counts agree: 150 passed and 50 failed needs 50 named.
  EXPECT_EQ(namedLimit, failed);
}

// Through the real bridge beside the checker: a settings typo, a settings file that is a named
// pipe, and a name through a loop of links fail in the bridge itself, under isc_random.
TEST_F(RealFailures, TheBridgesOwnFailuresAreNamedAsTheBridges) {
  const std::string bridge = folder_->Path() + "/own-failure";
  std::filesystem::create_directories(bridge + "/loop");
  // The bridge is copied to a folder of its own so that each case can put its gds32.conf beside it
  // without touching the folder of the built one.
  std::filesystem::copy_file(std::filesystem::path(IBAPICHECK_PROGRAM).parent_path() / "gds32.dll",
                             bridge + "/gds32.dll",
                             std::filesystem::copy_options::overwrite_existing);
  std::error_code ignored;
  // A link left from before must go first, since create_symlink throws when the name is taken.
  std::filesystem::remove(bridge + "/loop/here", ignored);
  // The link points to itself, so resolving any path through it goes round until the system gives
  // up with an error.
  std::filesystem::create_symlink(bridge + "/loop/here", bridge + "/loop/here");
  const std::string database = folder_->Path() + "/bridge-copy.fdb";
  std::filesystem::copy_file(folder_->Path() + "/plain/data/db.fdb", database,
                             std::filesystem::copy_options::overwrite_existing);
  // One way for the bridge to fail before a server is involved: the text of its settings file and
  // the database name to attach.
  struct OwnFailure {
    const char* What;
    std::string Settings;  // "fifo": a named pipe in the settings file's place
    std::string Database;
  };
  // "timout" is misspelled on purpose. The last row writes an empty settings file, so its failure
  // can come only from the name.
  const std::vector<OwnFailure> failures = {
      {"a settings typo", "timout = 10\n", database},
      {"a settings file that is a named pipe", "fifo", database},
      {"a name through a loop of links", "", bridge + "/loop/here/check.fdb"},
  };
  for (const OwnFailure& failure : failures) {
    SCOPED_TRACE(failure.What);
    // Each round starts without the last one's file: mkfifo fails on a name that exists, and
    // opening a leftover pipe to write the next settings would wait for a reader that is not
    // there.
    std::filesystem::remove(bridge + "/gds32.conf", ignored);
    if (failure.Settings == "fifo") {
      // Nothing here opens the pipe for writing, so a plain blocking open for reading would wait
      // without end; the checker still has to come back with a report.
      ASSERT_EQ(mkfifo((bridge + "/gds32.conf").c_str(), 0600), 0);
    } else {
      WriteFile(bridge + "/gds32.conf", failure.Settings);
    }
    auto environment = Client("bridge-own", "");
    environment["DatabasePassword"] = password_;
    const ProgramRun run =
        RunProgram({IBAPICHECK_PROGRAM, "--json", "--library", bridge + "/gds32.dll", "--timeout",
                    "10", "--user", "SYSDBA", failure.Database},
                   environment, "", std::chrono::seconds(60));
    const json report = json::parse(run.Output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.Output;
    // Only failure is required, not a particular status; the cause and the bridge's message below
    // say which failure it was.
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    const std::vector<std::string> causes = CauseKeys(report);
    std::printf("measured: the bridge's own failure, %s: %s\n", failure.What,
                report["diagnosis"].dump().c_str());
    ASSERT_FALSE(causes.empty()) << run.Output;
    EXPECT_EQ(causes[0], "bridge_failure") << run.Output;
    EXPECT_EQ(std::count(causes.begin(), causes.end(), "truncated_database"), 0) << run.Output;
    // rfind with position 0 looks at the start alone, so this asks that the message begin with
    // BridgeMessageStart, not merely contain it.
    EXPECT_EQ(report["diagnosis"][0]["facts"]["bridge_says"].get<std::string>().rfind(
                  BridgeMessageStart, 0),
              0u)
        << run.Output;
    EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{}) << run.Output;
  }
  std::filesystem::remove(bridge + "/gds32.conf", ignored);
}

// A second private server whose security database is, through a link, the one the first
// server holds open: it refuses every login with 335545106, and no client plugin would help.
TEST_F(RealFailures, TwoServersOnOneSecurityDatabaseAreNoPluginMismatch) {
  const std::string folder = folder_->Path() + "/second";
  std::filesystem::create_directories(folder);
  FirebirdServer second;
  ASSERT_TRUE(second.Start(folder, password_, folder + "/data/db.fdb"));
  // The first server has opened its own since its first login; the second opens it at its
  // first login.
  std::filesystem::remove(folder + "/root/security.fdb");
  // The link makes both servers' security database paths lead to one file. It must be in place
  // before the login below, which is when the second server first opens that file.
  std::filesystem::create_symlink(folder_->Path() + "/plain/root/security.fdb",
                                  folder + "/root/security.fdb");
  const CheckerRun run =
      RunChecker(Remote(second, folder + "/data/db.fdb"), "SYSDBA", Client("program-shared", ""));
  ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  EXPECT_EQ(run.Report["steps"][2]["codes"].get<std::vector<std::int64_t>>(),
            std::vector<std::int64_t>{client_codes::isc_login_error});
  const std::vector<std::string> causes = CauseKeys(run.Report);
  std::printf("measured: two servers on one security database: %s; retries %s\n",
              testing::PrintToString(causes).c_str(), run.Report["retries"].dump().c_str());
  ASSERT_FALSE(causes.empty()) << run.Output;
  EXPECT_EQ(causes[0], "login_check_failed") << run.Output;
  EXPECT_EQ(std::count(causes.begin(), causes.end(), "auth_plugin_mismatch"), 0) << run.Output;
  EXPECT_EQ(run.Report["retries"], json::array()) << "the client lacks no plugin";
  // The server's log is where the reason is written, so the fix must send the user there and not
  // to a client setting.
  EXPECT_NE(run.Report["diagnosis"][0]["fix"].get<std::string>().find("firebird.log"),
            std::string::npos);
  EXPECT_EQ(rules::ContradictedCauses(run.Report), std::vector<std::string>{}) << run.Output;
}

// No assertion may stand between Pause and Resume: a failed ASSERT returns from the test at once
// and would leave the fixture's server stopped for whatever uses it next.
TEST_F(RealFailures, TheProgramOnAStoppedServerEndsWithinTheTimeout) {
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  plain_->Pause();
  const CheckerRun run = RunChecker(name, "SYSDBA", Client("program-stopped", ""), 3);
  plain_->Resume();
  ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
  // Either end is right for a server that does not answer: the attach may fail by itself, status
  // 4, or be cut off by the checker's timeout, status 7. The cause must be the same for both.
  EXPECT_TRUE(run.ExitCode == 4 || run.ExitCode == 7) << run.Output;
  EXPECT_EQ(CauseKeys(run.Report).at(0), "server_not_answering") << run.Output;
  // The bound is the 3 seconds given to RunChecker above; the two numbers must change together.
  ExpectWithinTimeout(run.Report, 3);
}

// A connection that must succeed, with the warnings and the connection facts its report has to
// give.
struct PassingCase {
  const char* What;
  std::string Name;
  std::string ClientSettings;
  // The environment variable that carries the password. It matters to the result: the same login
  // gets a warning when the password comes from ISC_PASSWORD.
  std::string PasswordVariable;
  std::vector<const char*> Causes;  // every cause, in order
  const char* Route;
  // Empty for an embedded attach, which has no line to encrypt; the report must then give null for
  // both encrypted and host.
  std::optional<bool> Encrypted;
  const char* AuthMethod;  // nullptr: not checked
};

// Each row must exit with 0 and make no retry, and its warnings are compared as a whole list, so a
// row without causes also proves that a sound connection draws no warning.
TEST_F(RealFailures, TheProgramDescribesAPassingConnectionAndWarnsOfAWeakOne) {
  // An embedded attach opens the file within the checker's own process, so it gets a copy and not
  // the file that the plain server serves.
  const std::string embedded = folder_->Path() + "/embedded-copy.fdb";
  std::filesystem::copy_file(folder_->Path() + "/plain/data/db.fdb", embedded,
                             std::filesystem::copy_options::overwrite_existing);
  const std::vector<PassingCase> cases = {
      {"an Srp login on an encrypted line",
       Remote(*plain_, folder_->Path() + "/plain/data/db.fdb"),
       "",
       "DatabasePassword",
       {},
       "remote",
       true,
       "Srp"},
      // The client's default AuthClient tries Srp, which the server has no SYSDBA for, then
      // Legacy_Auth, which passes and gives no key: the line stays unencrypted.
      {"a login that falls back to Legacy_Auth on an unencrypted line",
       Remote(*mixed_, folder_->Path() + "/mixed/data/db.fdb"),
       "",
       "DatabasePassword",
       {"unencrypted_connection", "legacy_auth_login"},
       "remote",
       false,
       "Legacy_Auth"},
      {"the password from ISC_PASSWORD",
       Remote(*plain_, folder_->Path() + "/plain/data/db.fdb"),
       "",
       "ISC_PASSWORD",
       {"credentials_from_environment"},
       "remote",
       true,
       "Srp"},
      {"an embedded database",
       embedded,
       "",
       "DatabasePassword",
       {},
       "embedded",
       std::nullopt,
       nullptr},
  };
  for (const PassingCase& c : cases) {
    SCOPED_TRACE(c.What);
    const CheckerRun run = RunChecker(
        c.Name, "SYSDBA", Client("passing-" + std::to_string(&c - cases.data()), c.ClientSettings),
        10, {}, c.PasswordVariable);
    ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
    const json& report = run.Report;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const json& connection = report["connection"];
    std::printf("measured: ibapicheck: %s: %s; diagnosis %s ms\n", c.What,
                connection.dump().c_str(), report["diagnosis_ms"].dump().c_str());
    // The row holds C strings and CauseKeys gives std::string; the copy makes the two lists
    // comparable by text.
    const std::vector<std::string> expected(c.Causes.begin(), c.Causes.end());
    EXPECT_EQ(CauseKeys(report), expected) << report["diagnosis"].dump(2);
    EXPECT_EQ(connection["route"], c.Route);
    // This asks whether the row has a value, not whether the value is true: the Legacy_Auth row
    // holds false and still takes this branch, while the embedded row takes the other.
    if (c.Encrypted) {
      EXPECT_EQ(connection["encrypted"], *c.Encrypted);
      EXPECT_EQ(connection["host"], "127.0.0.1");
      EXPECT_TRUE(connection["port"].is_number());
      // Client and server agree on the protocol between them, so a different Firebird on either
      // side can change this value.
      EXPECT_EQ(connection["protocol"], "P15") << connection.dump();
      EXPECT_EQ(connection["compressed"], false);
    } else {
      EXPECT_EQ(connection["encrypted"], nullptr);
      EXPECT_EQ(connection["host"], nullptr);
    }
    if (c.AuthMethod != nullptr) {
      EXPECT_EQ(connection["auth_method"], c.AuthMethod) << connection.dump();
    } else {
      EXPECT_TRUE(connection["auth_method"].is_string()) << connection.dump();
    }
    EXPECT_EQ(connection["charset"], "NONE") << connection.dump();
    EXPECT_EQ(report["retries"], json::array());
  }
}

// A math library loads without trouble but offers nothing of a Firebird client, so the check ends
// at the library with status 3, no database or user being needed. The JSON and the text are each
// checked for the same verdict.
TEST_F(RealFailures, TheProgramGivesALibraryOfNoneOfTheNamesItsVerdict) {
  // A real library that resolves none of the 26 names.
  const ProgramRun run = RunProgram({IBAPICHECK_PROGRAM, "--json", "--library", MATH_LIBRARY}, {},
                                    "", std::chrono::seconds(60));
  const json report = json::parse(run.Output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.Output;
  EXPECT_EQ(run.ExitCode, 3);
  EXPECT_EQ(report["library"]["entry_points"]["found"], 0);
  const std::string verdict = DescribeCause(CauseId::NotAClientLibrary).Text;
  EXPECT_EQ(report["library"]["verdict"], verdict);
  EXPECT_EQ(CauseKeys(report), std::vector<std::string>{"not_a_client_library"});
  const ProgramRun text =
      RunProgram({IBAPICHECK_PROGRAM, "--library", MATH_LIBRARY}, {}, "", std::chrono::seconds(60));
  // The spaces belong to the expected text: they pad the label to the column where values begin,
  // so a change of that layout must be made here too.
  const std::size_t shown = text.Output.find("Verdict         " + verdict);
  EXPECT_NE(shown, std::string::npos) << text.Output;
  EXPECT_LT(shown, text.Output.find("Missing")) << "the verdict comes before the missing names";
  // The diagnosis comes after the steps, before the result.
  const std::size_t steps = text.Output.find("\nSteps\n");
  const std::size_t diagnosis =
      text.Output.find("\nDiagnosis\n  not_a_client_library\n    " + verdict);
  // A heading that is not found gives npos, the largest size_t, which is less than nothing; this
  // check and the next therefore also fail when the steps or the diagnosis are absent.
  EXPECT_LT(steps, diagnosis) << text.Output;
  EXPECT_LT(diagnosis, text.Output.find("\nResult: ")) << text.Output;
}

}  // namespace
}  // namespace check::diagnosis
