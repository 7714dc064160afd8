// The checker's diagnosis and facts on Firebird 4.0: a client that offers only Legacy_Auth, a
// read-only replica, and a server that encrypts only with ChaCha, each judged by the loaded
// library's own release and never by 3.0's defaults.
#include <map>
#include <string>
#include <vector>

#include "tests/bridge/Firebird4Suite.h"
#include "tests/check/diagnosis/ReportRules.h"

namespace enginetest {
namespace {

// The 4.0 client, its configuration root offering only Legacy_Auth, on the 4.0 server, which
// logs in with Srp256 alone by default: the login has no plugin in common, the retry with
// every plugin passes, and nothing is said of the file, which the server never looked at (its
// structure 13 is the server's own).
class Firebird4LegacyClient : public Firebird4Suite {};

TEST_F(Firebird4LegacyClient, NamesTheLoginPluginAndNoCauseOfTheFile) {
  const std::string root = server_->Folder() + "/legacy-client";
  std::filesystem::create_directories(root);
  WriteFile(root + "/firebird.conf", "AuthClient = Legacy_Auth\n");
  const ProgramRun run = RunCheck(Client::Root40, server_->ConnectionName(),
                                  {{"FIREBIRD", InRootFolder + "/legacy-client"}});
  EXPECT_NE(run.ExitCode, 0) << run.Output;
  const json report = ReportIn(run);
  const std::vector<std::string> causes = CausesOf(report);
  ASSERT_FALSE(causes.empty()) << run.Output;
  EXPECT_EQ(causes.front(), "auth_plugin_mismatch") << report.dump(2);
  EXPECT_FALSE(HasCause(causes, "ods_unsupported")) << report.dump(2);
  EXPECT_EQ(check::diagnosis::rules::ContradictedCauses(report), std::vector<std::string>{})
      << report.dump(2);
  // The library's release gives the defaults that the file does not set.
  EXPECT_EQ(TextAt(report, "/client_settings/AuthClient"), "Legacy_Auth");
  EXPECT_EQ(TextAt(report, "/client_settings/Providers"), "Remote, Engine13, Loopback");
  EXPECT_EQ(TextAt(report, "/client_settings/WireCryptPlugin"), "ChaCha64, ChaCha, Arc4");
}

// A database that gfix has made a read-only replica is reported as one, by the 4.0 engine and
// through the 4.0 server to this machine's 3.0 client, which asks for the item too.
class Firebird4Replica : public Firebird4Suite {};

TEST_F(Firebird4Replica, ReportsAReadOnlyReplicaAsOne) {
  const std::string folder = server_->Folder();
  for (const char* copy : {"replica-embedded.fdb", "replica-server.fdb"}) {
    std::filesystem::copy_file(folder + "/data/embedded.fdb", folder + "/data/" + copy,
                               std::filesystem::copy_options::overwrite_existing);
    const ProgramRun gfix =
        RunProgram(InRootCommand(folder, {},
                                 {"/usr/bin/gfix", "-replica", "read_only", "-user", "SYSDBA",
                                  InRootFolder + "/data/" + copy}),
                   InRootEnvironment(), "", std::chrono::seconds(30));
    ASSERT_EQ(gfix.ExitCode, 0) << "gfix -replica read_only failed: " << gfix.Output;
  }
  const json embedded =
      ReportIn(RunCheck(Client::Root40, DataFile(Client::Root40, "replica-embedded.fdb")));
  EXPECT_EQ(TextAt(embedded, "/database/replica"), "read-only") << embedded.dump(2);
  const std::string remote = "127.0.0.1/" + std::to_string(server_->Port()) + ":" + InRootFolder +
                             "/data/replica-server.fdb";
  const json served = ReportIn(RunCheck(Client::Host30, remote));
  EXPECT_EQ(TextAt(served, "/database/replica"), "read-only") << served.dump(2);
}

}  // namespace
}  // namespace enginetest
