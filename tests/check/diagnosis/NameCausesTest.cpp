// The causes named from the facts of measured failures, the most likely first.
#include <gtest/gtest.h>

#include <string>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/diagnosis/WireProbe.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {
namespace {

// The tests' client is this machine's, a Firebird 3.0 library, with its release's defaults.
const FirebirdRelease Release30 = *ReleaseNamedBy("LI-V6.3.11.33637 Firebird 3.0");
// Must stay below Release30: objects of one file are initialised in the order of their
// definitions, and this one reads from it.
const char* const DefaultProviders = Release30.Providers;

// One row of the table. NameCauses must give Expected as its leading causes and may name more
// after them, but an empty Expected demands that it name none.
struct NamingCase {
  const char* What;
  DiagnosisFacts Facts;
  std::vector<const char*> Expected;  // the first causes, in order
};

// The facts of a failed attach, with just what is known without any look at settings, file or
// network; a row adds the facts its case needs. The default name has no host and so means a local
// file. Step keeps its default, and the rows for a failed load or a passed attach build their
// facts without this function.
DiagnosisFacts Failed(std::vector<std::int64_t> codes, const char* name = "/data/x.fdb") {
  DiagnosisFacts facts;
  facts.Codes = std::move(codes);
  facts.Name = ReadConnectionName({name, false});
  facts.User = "SYSDBA";
  return facts;
}

// Client settings with one value changed from the defaults.
ClientSettings SettingsWith(const char* name, const char* value) {
  ClientSettings settings;
  settings.AuthClient.Value = DefaultAuthClient;
  settings.WireCrypt.Value = DefaultWireCrypt;
  settings.Providers.Value = DefaultProviders;
  settings.Release = Release30;
  settings.LockFolder.Usable = true;
  // The conditional yields a reference to a member of settings, so the assignment below changes
  // settings itself. A name other than the first two selects Providers.
  EffectiveSetting& changed = std::string(name) == "AuthClient"  ? settings.AuthClient
                              : std::string(name) == "WireCrypt" ? settings.WireCrypt
                                                                 : settings.Providers;
  changed = {value, true, 1, "firebird.conf"};
  return settings;
}

// Each fact set holds the codes the real client library gave in the real case (measured with
// Firebird 3.0.11: private servers on 127.0.0.1, client roots through FIREBIRD, real files).
TEST(NameCauses, NamesTheMeasuredFailuresMostLikelyFirst) {
  std::vector<NamingCase> cases;
  cases.push_back({"a wrong password",
                   Failed({client_codes::isc_login}, "127.0.0.1/3051:/db.fdb"),
                   {"login_rejected"}});
  {
    DiagnosisFacts slow = Failed({client_codes::isc_login}, "127.0.0.1/3051:/db.fdb");
    // The server holds back its answer for about 8 seconds after repeated failures. The time taken
    // adds login_delay, and the flag below adds the third cause, while the rejected login stays
    // first.
    slow.AttachMilliseconds = 8040;
    slow.CredentialsFromEnvironment = true;
    cases.push_back({"a wrong password after earlier failures, from ISC_PASSWORD",
                     slow,
                     {"login_rejected", "login_delay", "credentials_from_environment"}});
  }
  {
    DiagnosisFacts legacy = Failed({client_codes::isc_login_error}, "127.0.0.1/3051:/db.fdb");
    // Legacy_Auth is the one plugin this client offers, so it shares none with a server that takes
    // Srp.
    legacy.Settings = SettingsWith("AuthClient", "Legacy_Auth");
    cases.push_back({"a Legacy_Auth client on an Srp server", legacy, {"auth_plugin_mismatch"}});
  }
  {
    DiagnosisFacts disabled =
        Failed({client_codes::isc_wirecrypt_incompatible}, "127.0.0.1/3051:/db.fdb");
    disabled.Settings = SettingsWith("WireCrypt", "Disabled");
    cases.push_back({"a client that disables encryption on a server that requires it",
                     disabled,
                     {"wire_crypt_mismatch"}});
  }
  {
    DiagnosisFacts required = Failed({client_codes::isc_miss_wirecrypt}, "127.0.0.1/3051:/db.fdb");
    required.Settings = SettingsWith("WireCrypt", "Enabled");
    cases.push_back({"a Legacy_Auth-only server that requires encryption",
                     required,
                     {"legacy_auth_without_encryption", "wire_crypt_mismatch"}});
    // The row above holds its own copy, so the same facts can be reused. Only the client's setting
    // differs, and it turns the order round: a client set to Enabled is willing to encrypt, so
    // Legacy_Auth, which yields no key to encrypt with, is the likelier cause; a client set to
    // Disabled is itself the first suspect.
    required.Settings = SettingsWith("WireCrypt", "Disabled");
    cases.push_back({"the same with the client's encryption disabled",
                     required,
                     {"wire_crypt_mismatch", "legacy_auth_without_encryption"}});
  }
  {
    DiagnosisFacts providers = Failed({client_codes::isc_unavailable});
    // A path without a host needs the engine's provider to open the file in this process, and this
    // list leaves it out.
    providers.Settings = SettingsWith("Providers", "Remote");
    cases.push_back({"a local path with Providers = Remote", providers, {"provider_missing"}});
  }
  // The port belongs after a slash. Here the host ends at the first colon, 3051:/db.fdb is taken
  // for the file, and the connect goes to the default port, so the missing listener comes second
  // to the syntax.
  cases.push_back({"host:PORT:path",
                   Failed({client_codes::isc_network_error, client_codes::isc_net_connect_err},
                          "127.0.0.1:3051:/db.fdb"),
                   {"port_syntax", "no_listener"}});
  cases.push_back({"a host that does not resolve",
                   Failed({client_codes::isc_network_error, client_codes::isc_net_lookup_err,
                           client_codes::isc_host_unknown},
                          "nosuchhost.invalid:/x"),
                   {"host_unknown"}});
  {
    // The engine's codes for a cut file name it only with the file's own size and pages.
    DiagnosisFacts cut =
        Failed({client_codes::isc_io_error, client_codes::isc_random, client_codes::isc_bug_check});
    cut.File = DatabaseFileFacts{};
    cut.File->File.Exists = true;
    cut.File->File.Size = 4096;
    // 180 pages of 8192 bytes are 1474560 bytes, against the 4096 that are there.
    cut.File->NeededSize = 8192 * 180;
    cut.File->Opener = {true, true, false, true, std::nullopt};
    cut.File->Truncated = true;
    cases.push_back({"the first 4096 bytes of a database", cut, {"truncated_database"}});
    // Only the size and the flag change, and the cause disappears: the codes alone do not show
    // that a file was cut.
    cut.File->File.Size = 8192 * 180;
    cut.File->Truncated = false;
    cases.push_back({"the same codes from a file of its whole size", cut, {}});
    // The bridge writes every failure of its own under isc_random: never a file's fault.
    cases.push_back(
        {"the bridge's own failure (isc_random alone)", Failed({client_codes::isc_random}), {}});
    cases.push_back({"isc_random with the engine's consistency check, no file seen",
                     Failed({client_codes::isc_random, client_codes::isc_bug_check}),
                     {}});
  }
  cases.push_back({"a text file", Failed({client_codes::isc_bad_db_format}), {"not_a_database"}});
  cases.push_back(
      {"a structure of Firebird 2.5", Failed({client_codes::isc_wrong_ods}), {"ods_unsupported"}});
  // The part after the host has no folder in it, so it reads as an alias first and as a missing
  // file second.
  cases.push_back({"an undefined alias",
                   Failed({client_codes::isc_io_error, client_codes::isc_io_open_err},
                          "127.0.0.1/3051:nosuchalias"),
                   {"alias_unknown", "database_missing"}});
  // The code is enough by itself: these facts hold no look at the file and so no holder.
  cases.push_back({"an embedded database another process holds",
                   Failed({client_codes::isc_io_error, client_codes::isc_already_opened}),
                   {"database_in_use"}});
  // Without a probe's result the rejected connect leaves both explanations open, with the foreign
  // service first.
  cases.push_back({"a web server on the port, seen by the network probe only",
                   Failed({client_codes::isc_connect_reject}, "127.0.0.1/8080:/db.fdb"),
                   {"not_firebird", "server_not_answering"}});
  {
    DiagnosisFacts longName = Failed({client_codes::isc_connect_reject}, "127.0.0.1/3051:/db.fdb");
    // Firebird 3.0 allows names of 31 bytes, so 32 is one too many. The code is the same as in the
    // web server's row, but the name's length explains it better and comes first.
    longName.User = std::string(32, 'U');
    cases.push_back({"a user name of 32 bytes", longName, {"user_name_too_long"}});
  }
  {
    DiagnosisFacts retried = Failed({client_codes::isc_login_error}, "127.0.0.1/3051:/db.fdb");
    // A retry that worked with another setting is evidence enough: no client settings are given
    // here, unlike in the Legacy_Auth row with the same code.
    retried.Retry = RetryFinding{CauseId::AuthPluginMismatch, "AuthClient = Legacy_Auth, Srp",
                                 "/etc/client/firebird.conf"};
    cases.push_back({"a retry's finding", retried, {"auth_plugin_mismatch"}});
  }
  {
    // The load comes before any attach, so there are no codes and no name to judge by, just the
    // count of entry points found.
    DiagnosisFacts library;
    library.Step = Outcome::LoadFailed;
    library.EntryPointsFound = 0;
    cases.push_back({"a library with none of the names", library, {"not_a_client_library"}});
    // Some names found means that it is a client library after all, though an incomplete one, so
    // the cause for a wrong file must not appear.
    library.EntryPointsFound = 23;
    cases.push_back({"a library that lacks three names", library, {}});
  }
  {
    DiagnosisFacts passed;
    // A passed attach can still be remarked on. The two remarks follow from Encrypted and
    // AuthMethod, and both go away when these change below.
    passed.Step = Outcome::AttachPassed;
    passed.Name = ReadConnectionName({"127.0.0.1/3051:/db.fdb", false});
    passed.Encrypted = false;
    passed.AuthMethod = "Legacy_Auth";
    cases.push_back({"a passing Legacy_Auth connection without encryption",
                     passed,
                     {"unencrypted_connection", "legacy_auth_login"}});
    passed.Encrypted = true;
    passed.AuthMethod = "Srp256";
    cases.push_back({"a passing encrypted Srp256 connection", passed, {}});
  }
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.What);
    const auto causes = NameCauses(c.Facts);
    std::vector<std::string> named;
    for (const NamedCause& cause : causes) {
      named.push_back(DescribeCause(cause.Id).Key);
    }
    // Guards the indexing below. As an ASSERT it ends the whole test, so the rows after a failing
    // one are not tried.
    ASSERT_GE(named.size(), c.Expected.size()) << testing::PrintToString(named);
    // The size check above holds for an empty Expected whatever was named, so this case needs its
    // own check.
    if (c.Expected.empty()) {
      EXPECT_TRUE(named.empty()) << testing::PrintToString(named);
    }
    for (std::size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_EQ(named[i], c.Expected[i]) << testing::PrintToString(named);
    }
  }
}

}  // namespace
}  // namespace check::diagnosis
