// The diagnosis judged by the loaded library's own release: the defaults that a version text
// names, the engine provider and structure a cause asks for, the wire encryption plugins that
// two sides lack, and a remote name kept clear of causes about this machine's look at a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/FirebirdReleases.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/diagnosis/StructureCrossing.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {
namespace {

using client_codes::Code;

// One version text and the defaults expected from it. With Major 0, ReleaseNamedBy must return
// nothing, and the other fields are not compared.
struct ReleaseCase {
  const char* Text;
  int Major;  // 0: no release
  const char* Engine;
  const char* WireCryptPlugin;
  int OdsMajor;
};

// The number after "Firebird" decides where there is one: "LI-V6.3.5.3140 Firebird 4.0" is release
// 4, not 6. A library's file name serves too, so "libfbclient.so.3.0.11" is release 3. Releases
// before 3, another product's text and an empty text name no release, and "V15.0.0" must not be
// taken for a 5.
TEST(FirebirdReleases, AVersionTextNamesItsReleasesDefaults) {
  const ReleaseCase cases[] = {
      {"LI-V6.3.11.33637 Firebird 3.0", 3, "Engine12", "Arc4", 12},
      {"LI-V6.3.5.3140 Firebird 4.0", 4, "Engine13", "ChaCha64, ChaCha, Arc4", 13},
      {"LI-V4.0.5.3140 Firebird 4.0", 4, "Engine13", "ChaCha64, ChaCha, Arc4", 13},
      {"WI-V5.0.1.1469 Firebird 5.0", 5, "Engine13", "ChaCha64, ChaCha, Arc4", 13},
      {"libfbclient.so.4.0.5", 4, "Engine13", "ChaCha64, ChaCha, Arc4", 13},
      {"libfbclient.so.3.0.11", 3, "Engine12", "Arc4", 12},
      {"LI-V2.5.9.27139 Firebird 2.5", 0, "", "", 0},
      {"WI-V15.0.0 InterBase", 0, "", "", 0},
      {"libfbclient.so.2", 0, "", "", 0},
      {"", 0, "", "", 0},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto release = ReleaseNamedBy(c.Text);
    ASSERT_EQ(release.has_value(), c.Major != 0);
    if (release) {
      EXPECT_EQ(release->Major, c.Major);
      EXPECT_STREQ(release->Engine, c.Engine);
      EXPECT_STREQ(release->WireCryptPlugin, c.WireCryptPlugin);
      EXPECT_EQ(release->OdsMajor, c.OdsMajor);
      // The provider list is the release's engine between Remote and Loopback, so release 4 must
      // give "Remote, Engine13, Loopback".
      EXPECT_EQ(std::string(release->Providers), std::string("Remote, ") + c.Engine + ", Loopback");
    }
  }
  EXPECT_EQ(EveryEngineProvider(), "Engine12, Engine13");
}

DiagnosisFacts Failed(std::vector<Code> codes, const char* name, const char* release) {
  DiagnosisFacts facts;
  facts.Codes = std::move(codes);
  facts.Name = ReadConnectionName({name, false});
  facts.User = "SYSDBA";
  ClientSettings settings;
  // Set before the provider and plugin lists below, which are read from it. A text that names no
  // release leaves both lists empty.
  settings.Release = ReleaseNamedBy(release);
  settings.AuthClient.Value = DefaultAuthClient;
  settings.WireCrypt.Value = DefaultWireCrypt;
  settings.Providers.Value = settings.Release ? settings.Release->Providers : "";
  settings.WireCryptPlugin.Value = settings.Release ? settings.Release->WireCryptPlugin : "";
  settings.LockFolder.Usable = true;
  facts.Settings = settings;
  return facts;
}

// Keeps the order of the causes, so the front key is the cause named first.
std::vector<std::string> Keys(const std::vector<NamedCause>& causes) {
  std::vector<std::string> keys;
  for (const NamedCause& cause : causes) {
    keys.emplace_back(DescribeCause(cause.Id).Key);
  }
  return keys;
}

// The pointer leads into `causes` and is good only while that vector lives. A caller that reads
// the cause must hold the vector in a variable; one that passes a temporary may do no more than
// compare the result with null in the same expression.
const NamedCause* Find(const std::vector<NamedCause>& causes, CauseId id) {
  const auto found = std::find_if(causes.begin(), causes.end(),
                                  [id](const NamedCause& cause) { return cause.Id == id; });
  return found == causes.end() ? nullptr : &*found;
}

// A header page of structure `major`.0, as the file's facts hold it.
DatabaseFileFacts FileOfStructure(int major, bool unsupported) {
  DatabaseFileFacts file;
  file.File.Exists = true;
  file.File.IsRegularFile = true;
  // 1,638,400 bytes, far above the 8192 set as needed below, so the file does not count as cut
  // short.
  file.File.Size = 8192 * 200;
  // Full rights for the opener, so that the structure is what stands out in these facts.
  file.Opener.Read = file.Opener.Write = file.Opener.FoldersSearchable = true;
  HeaderPage header;
  header.PageType = 1;
  header.PageSize = 8192;
  header.OdsMajor = major;
  header.FirebirdOds = true;
  file.Header = header;
  file.NeededSize = 8192;
  // Given by the caller, not worked out from `major`: a test that passes 11 must also pass true.
  file.OdsUnsupported = unsupported;
  return file;
}

TEST(ReleaseDefaults, TheProviderNeededIsTheLibrarysOwnEngine) {
  // Providers written for 3.0 in a 4.0 client's firebird.conf: Engine12 is not 4.0's engine.
  DiagnosisFacts on40 = Failed({client_codes::isc_unavailable}, "/data/db.fdb", "Firebird 4.0");
  on40.Settings->Providers = {"Remote, Engine12", true, 3, "/etc/firebird.conf"};
  const auto causes = NameCauses(on40);
  const NamedCause* missing = Find(causes, CauseId::ProviderMissing);
  ASSERT_NE(missing, nullptr) << ::testing::PrintToString(Keys(causes));
  EXPECT_EQ(missing->Facts.at("needed"), "Engine13");
  // The same line in a 3.0 client's file holds its engine.
  DiagnosisFacts on30 = on40;
  // Nothing but the release changes: "Remote, Engine12" lacks the engine of 4.0 but holds that of
  // 3.0.
  on30.Settings->Release = ReleaseNamedBy("Firebird 3.0");
  EXPECT_EQ(Find(NameCauses(on30), CauseId::ProviderMissing), nullptr);
  // With no release known, either engine serves, and the retry offers no list of its own.
  DiagnosisFacts unknown = on40;
  unknown.Settings->Release.reset();
  EXPECT_EQ(Find(NameCauses(unknown), CauseId::ProviderMissing), nullptr);
  RetrySettings retry;
  retry.Providers = "Remote";
  // The list lacks an engine, yet nothing is planned, because the list to try comes from the
  // release. Once the release is set below, the same code and list plan one retry.
  EXPECT_TRUE(PlanRetries({client_codes::isc_unavailable}, retry, RouteKind::Embedded).empty());
  retry.Release = ReleaseNamedBy("Firebird 4.0");
  const auto planned = PlanRetries({client_codes::isc_unavailable}, retry, RouteKind::Embedded);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].Config, "Providers=Remote, Engine13, Loopback");
}

// What this machine sees at the path need not be the server's file, so with a remote name the
// file's facts alone must not name OdsUnsupported. The last two rows hold the same unsupported
// file of structure 11 and differ in the code: a login error names nothing of it, isc_wrong_ods
// does.
TEST(ReleaseDefaults, ARemoteNameGetsNoCauseOfTheFileUnlessTheServerNamesIt) {
  struct Row {
    const char* What;
    std::vector<Code> Codes;
    int Structure;
    bool Unsupported;
    bool Named;
  };
  const Row rows[] = {
      {"a login failure, a 4.0 file", {client_codes::isc_login_error}, 13, false, false},
      {"a login failure, a 2.5 file", {client_codes::isc_login_error}, 11, true, false},
      {"the server's own wrong structure", {client_codes::isc_wrong_ods}, 11, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    DiagnosisFacts facts = Failed(row.Codes, "127.0.0.1/3051:/data/db.fdb", "Firebird 4.0");
    facts.File = FileOfStructure(row.Structure, row.Unsupported);
    const auto causes = NameCauses(facts);
    EXPECT_EQ(Find(causes, CauseId::OdsUnsupported) != nullptr, row.Named)
        << ::testing::PrintToString(Keys(causes));
  }
}

TEST(ReleaseDefaults, AWrongStructureNamesBothVersionsAndTheWayAcross) {
  struct Row {
    const char* What;
    const char* Found;
    const char* Supported;
    const char* WrittenBy;
    const char* OpenedBy;
    const char* Way;
  };
  const Row rows[] = {
      {"a 3.0 file on the 4.0 engine", "12.0", "13.0", "Firebird 3.0", "Firebird 4.0",
       "back it up with Firebird 3.0's gbak -b, and restore the backup with Firebird 4.0's "
       "gbak -c"},
      {"a 4.0 file on the 3.0 engine", "13.0", "12.2", "Firebird 4.0", "Firebird 3.0",
       "open it with a Firebird 4.0 engine or server"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    // The library is 3.0 in both rows, yet the first expects "Firebird 4.0" as the opener: the
    // supported structure the engine reported outranks the library's release.
    DiagnosisFacts facts = Failed({client_codes::isc_wrong_ods}, "/data/db.fdb", "Firebird 3.0");
    facts.OdsFound = row.Found;
    facts.OdsSupported = row.Supported;
    const auto causes = NameCauses(facts);
    ASSERT_FALSE(causes.empty());
    EXPECT_EQ(causes.front().Id, CauseId::OdsUnsupported);
    const auto& found = causes.front().Facts;
    EXPECT_EQ(found.at("ods"), row.Found);
    EXPECT_EQ(found.at("written_by"), row.WrittenBy);
    EXPECT_EQ(found.at("opened_by"), row.OpenedBy);
    // Searched for as a part of the text, so words around the advice may change without breaking
    // the test.
    EXPECT_NE(found.at("way_across").find(row.Way), std::string::npos) << found.at("way_across");
  }
  // Without the engine's words, embedded, the library's release is the engine's.
  DiagnosisFacts embedded = Failed({client_codes::isc_wrong_ods}, "/data/db.fdb", "Firebird 4.0");
  embedded.File = FileOfStructure(12, true);
  // OdsFound and OdsSupported are unset here: the writer comes from the header's major 12, the
  // opener from the library's release.
  const auto causes = NameCauses(embedded);
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes.front().Facts.at("opened_by"), "Firebird 4.0");
  EXPECT_EQ(causes.front().Facts.at("written_by"), "Firebird 3.0");
}

TEST(ReleaseDefaults, TheEnginesWordsNameBothStructures) {
  // The 3.0 engine's words on a 4.0 file, as measured; its highest minor is 12.2.
  const auto words = ReadStructureWords(
      {"unsupported on-disk structure for file /data/ods13.fdb; found 13.0, support 12.2"});
  ASSERT_TRUE(words);
  EXPECT_EQ(words->first, "13.0");
  EXPECT_EQ(words->second, "12.2");
  // An error text that tells of no structures must give nothing, not a pair of empty strings.
  EXPECT_FALSE(ReadStructureWords({"I/O error during \"open\" operation for file \"/x\""}));
}

TEST(WireCryptPlugins, AKeyedLoginRefusedAsUnencryptedHasNoPluginInCommon) {
  // The retry with keyed plugins alone fails as the first attach did.
  const std::vector<std::int64_t> required = {client_codes::isc_miss_wirecrypt};
  // WireCrypt and AuthClient keep their defaults, so the one retry planned is that with the keyed
  // login plugins.
  RetrySettings on30;
  on30.WireCryptPlugin = "Arc4";
  const auto attempts = PlanRetries(required, on30, RouteKind::Remote);
  ASSERT_EQ(attempts.size(), 1u);
  // The retry ends with the same code as the first attach. An unchanged outcome can still yield a
  // finding here, since a login that gives a key was refused as unencrypted all the same.
  const auto finding = ReadRetries(required, attempts, {{false, required, 9}}, on30);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->Cause, CauseId::WireCryptPluginMismatch);
  // Arc4 is all this client has, so the advice also offers a newer client; the longer list below
  // already holds ChaCha, and its advice is the list alone.
  EXPECT_EQ(finding->Setting, "WireCryptPlugin = Arc4, or a Firebird 4.0 or later client (ChaCha)");
  EXPECT_EQ(finding->Where, "the server's firebird.conf");
  RetrySettings on40 = on30;
  on40.WireCryptPlugin = "ChaCha64, ChaCha, Arc4";
  EXPECT_EQ(ReadRetries(required, attempts, {{false, required, 9}}, on40)->Setting,
            "WireCryptPlugin = ChaCha64, ChaCha, Arc4");
  // A client that disables encryption was never keyed to it: no finding of plugins.
  RetrySettings disabled = on30;
  disabled.WireCrypt = "Disabled";
  // Disabled adds a WireCrypt=Enabled attempt before the one for the plugins, hence two outcomes
  // in the next call.
  const auto both = PlanRetries(required, disabled, RouteKind::Remote);
  EXPECT_FALSE(ReadRetries(required, both, {{false, required, 5}, {false, required, 5}}, disabled));

  // Named from that finding, alone: nobody disables encryption, and the login is not Legacy.
  DiagnosisFacts facts = Failed(required, "127.0.0.1/3051:/data/db.fdb", "Firebird 3.0");
  facts.Retry = finding;
  // The release's default AuthClient offers Legacy_Auth, which could point to a Legacy login; the
  // retry's finding must rule that out.
  auto keys = Keys(NameCauses(facts));
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "wire_crypt_plugin_mismatch");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "legacy_auth_without_encryption"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "wire_crypt_mismatch"), 0);
  // With no retry, a client offering no Legacy_Auth logged in with a key: the same cause.
  DiagnosisFacts keyed = Failed(required, "127.0.0.1/3051:/data/db.fdb", "Firebird 3.0");
  // Without Legacy_Auth in the list the login must have given a key, so the settings alone lead to
  // the cause that the retry found above.
  keyed.Settings->AuthClient.Value = "Srp256, Srp";
  keys = Keys(NameCauses(keyed));
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "wire_crypt_plugin_mismatch");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "legacy_auth_without_encryption"), 0);
}

}  // namespace
}  // namespace check::diagnosis
