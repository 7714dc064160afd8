// The checker and the bridge against Firebird 4.0 from Debian 13: this machine's 3.0 client on
// a private 4.0 server, and the 4.0 client library and embedded engine inside the root.
#include <cstdio>
#include <map>
#include <ostream>
#include <regex>
#include <string>

#include "tests/bridge/Firebird4Suite.h"
#include "tests/check/diagnosis/ReportRules.h"

namespace enginetest {
namespace {

// What the checker is pointed at.
enum class Target { Server40, Embedded40 };

// One run of the checker and what its report must say.
struct Case {
  const char* name;
  Client client;
  Target target;
  const char* clientVersion;  // a pattern for library.client_version
  const char* protocol;       // connection.protocol; null: none (embedded)
  const char* authMethod;     // connection.auth_method; embedded, the engine names no plugin
  const char* wirePlugin;     // connection.wire_crypt_plugin; null: none (embedded)
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// The version texts: Firebird's item 12 speaks of the interface's 6.3 line for both.
const char* const Client30 = R"(LI-V6\.3\.[0-9]+\.[0-9]+ Firebird 3\.0)";
const char* const Version40 = R"(LI-V6\.3\.[0-9]+\.[0-9]+ Firebird 4\.0)";
std::string CaseName(const testing::TestParamInfo<Case>& row) { return row.param.name; }

class Firebird4 : public Firebird4Suite, public testing::WithParamInterface<Case> {
 protected:
  // Runs the checker as `c` says and returns its report, having expected it to pass.
  json Check(const Case& c) {
    const ProgramRun run =
        RunCheck(c.client, c.target == Target::Server40 ? server_->ConnectionName()
                                                        : DataFile(c.client, "embedded.fdb"));
    EXPECT_EQ(run.ExitCode, 0) << c.name << ": the checker did not pass:\n" << run.Output;
    return ReportIn(run);
  }

  // Checks as `c` says and expects the report to show a pass on Firebird 4.0.
  void ExpectPassesWithTheFactsOfFirebird40(const Case& c);
};

// Every client that this project supports passes every step on Firebird 4.0, and the report
// states the facts that 4.0 gives: its version, its on-disk structure 13, and for a server the
// protocol that the two sides agreed on and Srp256 as the login.
void Firebird4::ExpectPassesWithTheFactsOfFirebird40(const Case& c) {
  const json report = Check(c);
  EXPECT_EQ(TextAt(report, "/ok"), "true") << report.dump(2);
  EXPECT_TRUE(
      std::regex_match(TextAt(report, "/library/client_version"), std::regex(c.clientVersion)))
      << TextAt(report, "/library/client_version");
  EXPECT_TRUE(std::regex_match(TextAt(report, "/database/server_version/0"), std::regex(Version40)))
      << TextAt(report, "/database/server_version/0");
  EXPECT_EQ(TextAt(report, "/database/ods"), "13.0");
  EXPECT_EQ(TextAt(report, "/connection/protocol"), c.protocol ? c.protocol : "(null)");
  EXPECT_EQ(TextAt(report, "/connection/auth_method"), c.authMethod);
  // Firebird 4.0's items, which the 4.0 server answers to the 3.0 client too (measured: the
  // plugin it encrypts that client's connection with is Arc4), and the 4.0 engine embedded.
  EXPECT_EQ(TextAt(report, "/connection/wire_crypt_plugin"),
            c.wirePlugin ? c.wirePlugin : "(null)");
  EXPECT_EQ(TextAt(report, "/database/replica"), "none");
  EXPECT_EQ(TextAt(report, "/connection/statement_timeout_ms"), "0");
  EXPECT_EQ(TextAt(report, "/connection/idle_timeout_s"), "0");
  if (ThroughBridge(c.client)) {
    const std::string behind = TextAt(report, "/library/behind");
    EXPECT_NE(behind.find(InRoot(c.client) ? "libfbclient.so.4.0" : "libfbclient.so.3.0"),
              std::string::npos)
        << "the bridge forwards to another library: " << behind;
  }
  for (const json& step : report.value("steps", json::array())) {
    EXPECT_EQ(step.value("status", ""), "ok") << step.dump();
  }
  std::printf("measured: %s: connection %s, replica %s\n", c.name,
              report.value("connection", json()).dump().c_str(),
              TextAt(report, "/database/replica").c_str());
}

TEST_P(Firebird4, PassesWithTheFactsOfFirebird40) {
  ExpectPassesWithTheFactsOfFirebird40(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Clients, Firebird4,
                         testing::Values(Case{"Client30OnServer40", Client::Host30,
                                              Target::Server40, Client30, "P15", "Srp256", "Arc4"},
                                         Case{"Bridge30OnServer40", Client::HostBridge30,
                                              Target::Server40, Client30, "P15", "Srp256", "Arc4"},
                                         Case{"Client40OnServer40", Client::Root40,
                                              Target::Server40, Version40, "P17", "Srp256",
                                              "ChaCha64"},
                                         Case{"Embedded40", Client::Root40, Target::Embedded40,
                                              Version40, nullptr, "User name in DPB", nullptr}),
                         CaseName);

// The bridge with the 4.0 library behind it, on the bridge's own configuration root. The 4.0
// library refuses a plugin module that it loads through a linked path ("Actual module name
// does not match requested"), and that root links to the library's files: these fail unless
// the root's plugins.conf names every module by its real path, the engine (embedded) and the
// wire encryption (server) among them.
class Firebird4Bridge : public Firebird4 {};

TEST_P(Firebird4Bridge, PassesWithTheFactsOfFirebird40) {
  ExpectPassesWithTheFactsOfFirebird40(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    BridgeOn40, Firebird4Bridge,
    testing::Values(Case{"Bridge40OnServer40", Client::RootBridge40, Target::Server40, Version40,
                         "P17", "Srp256", "ChaCha64"},
                    Case{"Bridge40Embedded40", Client::RootBridge40, Target::Embedded40, Version40,
                         nullptr, "User name in DPB", nullptr}),
    CaseName);

// What the bridge gives up on 4.0. Measured: the 4.0 embedded engine takes ServerMode from the
// package's own firebird.conf alone (neither the bridge root's firebird.conf nor a plugin's
// settings reach it), so a database opened through the bridge's root stays the first process's
// alone, as in the engine's default mode, where on 3.0 the bridge lets processes share it. A
// second process is refused in the engine's words, and opens the file once the first has
// ended. Should a later 4.0 take the root's ServerMode, this fails, and the bridge shares on
// 4.0 too.
class Firebird4BridgeAlone : public Firebird4Suite {};

TEST_F(Firebird4BridgeAlone, RefusesASecondProcessTheDatabaseThatOneHolds) {
  const std::string database = DataFile(Client::RootBridge40, "embedded.fdb");
  const ProgramRun first = RunCheck(Client::RootBridge40, database);
  ASSERT_EQ(first.ExitCode, 0) << "the bridge's run that makes its root:\n" << first.Output;
  // A process that reads the bridge's root, as the library behind the bridge does, holds the
  // database open.
  std::map<std::string, std::string> environment = InRootEnvironment();
  environment["FIREBIRD"] = InRootFolder + "/lock/gds32-engine-root";
  HeldProgram holder(
      InRootCommand(server_->Folder(), {}, {"/usr/bin/isql-fb", "-q"}), environment,
      "CONNECT '" + database + "' USER 'SYSDBA';\nSELECT 'attach' || 'ed' FROM RDB$DATABASE;\n");
  ASSERT_TRUE(holder.WaitForOutput("attached", std::chrono::seconds(30)));
  const ProgramRun second = RunCheck(Client::RootBridge40, database);
  EXPECT_NE(second.ExitCode, 0) << second.Output;
  EXPECT_NE(second.Output.find("Database already opened with engine instance, incompatible "
                               "with current"),
            std::string::npos)
      << second.Output;
  EXPECT_EQ(holder.Finish(), 0);
  const ProgramRun after = RunCheck(Client::RootBridge40, database);
  EXPECT_EQ(after.ExitCode, 0) << "once the holder has ended:\n" << after.Output;
}

// A database file of one version's on-disk structure, opened by the engine of the other.
struct Crossing {
  const char* name;
  Client client;
  const char* file;       // in the test's data folder
  const char* found;      // the structure that the engine names
  const char* writtenBy;  // the diagnosis's version that wrote it
  const char* openedBy;   // and the version of the engine that refused it
  const char* wayAcross;  // words of the way across it gives
};

std::ostream& operator<<(std::ostream& out, const Crossing& c) { return out << c.name; }

class Firebird4Crossing : public Firebird4Suite, public testing::WithParamInterface<Crossing> {};

// The engine refuses the other version's file at the attach, with Firebird's code for a wrong
// on-disk structure and the structure found, and the checker reports the run as failed.
TEST_P(Firebird4Crossing, RefusesTheOtherVersionsStructureAtTheAttach) {
  const Crossing& c = GetParam();
  const ProgramRun run = RunCheck(c.client, DataFile(c.client, c.file));
  EXPECT_NE(run.ExitCode, 0) << run.Output;
  const json report = ReportIn(run);
  EXPECT_EQ(TextAt(report, "/ok"), "false");
  EXPECT_EQ(TextAt(report, "/steps/2/name"), "attach");
  EXPECT_EQ(TextAt(report, "/steps/2/status"), "failed");
  EXPECT_NE(TextAt(report, "/steps/2/codes").find("335544379"), std::string::npos)
      << TextAt(report, "/steps/2");
  const std::string messages = TextAt(report, "/steps/2/messages");
  EXPECT_NE(messages.find("unsupported on-disk structure"), std::string::npos) << messages;
  EXPECT_NE(messages.find(std::string("found ") + c.found), std::string::npos) << messages;
  // The diagnosis names the structure, the version that wrote it, the engine's own version
  // (from the engine's words, not 3.0's structure) and the way across.
  ASSERT_FALSE(CausesOf(report).empty()) << report.dump(2);
  EXPECT_EQ(CausesOf(report).front(), "ods_unsupported") << report.dump(2);
  const json facts = FactsOf(report, "ods_unsupported");
  EXPECT_EQ(facts.value("ods", ""), c.found) << facts.dump();
  EXPECT_EQ(facts.value("written_by", ""), c.writtenBy) << facts.dump();
  EXPECT_EQ(facts.value("opened_by", ""), c.openedBy) << facts.dump();
  EXPECT_NE(facts.value("way_across", "").find(c.wayAcross), std::string::npos) << facts.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Structures, Firebird4Crossing,
    testing::Values(Crossing{"Engine30OnOds13", Client::Host30, "ods13.fdb", "13.0", "Firebird 4.0",
                             "Firebird 3.0", "open it with a Firebird 4.0"},
                    Crossing{"Engine40OnOds12", Client::Root40, "ods12.fdb", "12.0", "Firebird 3.0",
                             "Firebird 4.0",
                             "back it up with Firebird 3.0's gbak -b, and restore the backup "
                             "with Firebird 4.0's gbak -c"}),
    [](const testing::TestParamInfo<Crossing>& row) { return std::string(row.param.name); });

// A 4.0 server that requires encryption and encrypts only with ChaCha, which needs the 4.0
// client's protocol: this machine's 3.0 client, with Arc4 alone, is refused at the attach with
// Firebird's code for a client that would attach unencrypted, and the diagnosis says that the
// two have no plugin in common; the 4.0 client passes, encrypted with ChaCha64, under the
// server's statement and idle timeouts.
struct EncryptionCase {
  const char* name;
  Client client;
  bool passes;
};

std::ostream& operator<<(std::ostream& out, const EncryptionCase& c) { return out << c.name; }

class Firebird4ChaChaOnly : public Firebird4Suite,
                            public testing::WithParamInterface<EncryptionCase> {
 protected:
  std::string ServerSettings() const override {
    return "WireCrypt = Required\nWireCryptPlugin = ChaCha64, ChaCha\nStatementTimeout = 30\n"
           "ConnectionIdleTimeout = 10\n";
  }
};

TEST_P(Firebird4ChaChaOnly, AdmitsOnlyAClientWithChaCha) {
  const EncryptionCase& c = GetParam();
  const ProgramRun run = RunCheck(c.client, server_->ConnectionName());
  const json report = ReportIn(run);
  if (c.passes) {
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(TextAt(report, "/connection/protocol"), "P17");
    EXPECT_EQ(TextAt(report, "/connection/encrypted"), "true");
    EXPECT_EQ(TextAt(report, "/connection/wire_crypt_plugin"), "ChaCha64");
    // The server's timeouts in effect: 30 s for a statement, 10 minutes idle.
    EXPECT_EQ(TextAt(report, "/connection/statement_timeout_ms"), "30000");
    EXPECT_EQ(TextAt(report, "/connection/idle_timeout_s"), "600");
  } else {
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(TextAt(report, "/steps/2/status"), "failed") << TextAt(report, "/steps/2");
    EXPECT_NE(TextAt(report, "/steps/2/codes").find("335545065"), std::string::npos)
        << TextAt(report, "/steps/2");
    // The login had a key (Srp256) and nobody disables encryption: no plugin in common.
    const std::vector<std::string> causes = CausesOf(report);
    ASSERT_FALSE(causes.empty()) << report.dump(2);
    EXPECT_EQ(causes.front(), "wire_crypt_plugin_mismatch") << report.dump(2);
    EXPECT_FALSE(HasCause(causes, "legacy_auth_without_encryption")) << report.dump(2);
    EXPECT_FALSE(HasCause(causes, "wire_crypt_mismatch")) << report.dump(2);
    EXPECT_EQ(check::diagnosis::rules::ContradictedCauses(report), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Encryption, Firebird4ChaChaOnly,
                         testing::Values(EncryptionCase{"Client30Refused", Client::Host30, false},
                                         EncryptionCase{"Client40Passes", Client::Root40, true}),
                         [](const testing::TestParamInfo<EncryptionCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace enginetest
