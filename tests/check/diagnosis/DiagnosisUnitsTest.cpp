// The diagnosis's pure parts: reading connection names, the connect packet and the look of
// answers, firebird.conf texts, header pages, the cause catalogue, and the retry planner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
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
// It points into Release30, so it must stay below that definition: objects of one source file are
// initialised from top to bottom. Rows that use it keep the providers at the release's defaults.
const char* const DefaultProviders = Release30.Providers;

// One row is a name as a user would type it, the platform flag, and the whole reading expected for
// it. An empty Host belongs to the local rows, and Port is 3050 wherever the name gives none that
// counts.
struct NameCase {
  const char* Name;
  bool DriveLetters;
  RouteKind Route;
  NameForm Form;
  const char* Host;
  int Port;
  const char* Path;
  // True in the rows whose remote path is a bare word such as "employee". A path with a separator
  // is no alias, and neither is the local "x.fdb".
  bool Alias;
  int PortInPath;  // 0 for none
  // Empty when no better spelling is offered. It is filled in just the two rows whose path begins
  // with a port and a colon.
  const char* Suggested;
};

TEST(ConnectionName, ReadsEveryFormAsTheLibraryDoes) {
  const NameCase cases[] = {
      {"/data/x.fdb", false, RouteKind::Embedded, NameForm::LocalPath, "", 3050, "/data/x.fdb",
       false, 0, ""},
      {"x.fdb", false, RouteKind::Embedded, NameForm::LocalPath, "", 3050, "x.fdb", false, 0, ""},
      {"db.example:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPath, "db.example", 3050,
       "/data/x.fdb", false, 0, ""},
      {"db.example/3051:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPortPath,
       "db.example", 3051, "/data/x.fdb", false, 0, ""},
      {"localhost:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPath, "localhost", 3050,
       "/data/x.fdb", false, 0, ""},
      {"localhost:employee", false, RouteKind::Remote, NameForm::HostPath, "localhost", 3050,
       "employee", true, 0, ""},
      {"server:C:\\data\\x.fdb", false, RouteKind::Remote, NameForm::HostPath, "server", 3050,
       "C:\\data\\x.fdb", false, 0, ""},
      {"inet://db.example:3051/employee", false, RouteKind::Remote, NameForm::Url, "db.example",
       3051, "employee", true, 0, ""},
      {"inet://db.example//data/x.fdb", false, RouteKind::Remote, NameForm::Url, "db.example", 3050,
       "/data/x.fdb", false, 0, ""},
      {"inet4://127.0.0.1:1/x", false, RouteKind::Remote, NameForm::Url, "127.0.0.1", 1, "x", true,
       0, ""},
      {"inet://[::1]:3052//data/x.fdb", false, RouteKind::Remote, NameForm::Url, "::1", 3052,
       "/data/x.fdb", false, 0, ""},
      // Measured: an empty host in this form goes to localhost.
      {"inet:///tmp/x", false, RouteKind::Remote, NameForm::Url, "localhost", 3050, "tmp/x", false,
       0, ""},
      {"[::1]:/data/x.fdb", false, RouteKind::Remote, NameForm::BracketedHost, "::1", 3050,
       "/data/x.fdb", false, 0, ""},
      {"[fe80::1]/3051:/data/x.fdb", false, RouteKind::Remote, NameForm::BracketedHost, "fe80::1",
       3051, "/data/x.fdb", false, 0, ""},
      {"127.0.0.1:3051:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPath, "127.0.0.1",
       3050, "3051:/data/x.fdb", false, 3051, "127.0.0.1/3051:/data/x.fdb"},
      {"[::1]:3051:/x", false, RouteKind::Remote, NameForm::BracketedHost, "::1", 3050, "3051:/x",
       false, 3051, "[::1]/3051:/x"},
      // On Linux a drive is a host (measured: "d" is looked up); on Windows it is a drive.
      {"d:\\data\\x.fdb", false, RouteKind::Remote, NameForm::HostPath, "d", 3050, "\\data\\x.fdb",
       false, 0, ""},
      {"d:\\data\\x.fdb", true, RouteKind::Embedded, NameForm::LocalPath, "", 3050,
       "d:\\data\\x.fdb", false, 0, ""},
  };
  for (const NameCase& c : cases) {
    // The name "d:\data\x.fdb" stands in two rows that differ only in the platform flag, so the
    // trace has to show the flag too.
    SCOPED_TRACE(std::string(c.Name) + (c.DriveLetters ? " (drive letters)" : ""));
    const ConnectionNameReading reading = ReadConnectionName({c.Name, c.DriveLetters});
    EXPECT_EQ(reading.Route, c.Route);
    // Comparing the texts makes a failure print the form in words instead of an enum value. The
    // std::string on one side makes it a comparison of characters, not of pointers.
    EXPECT_EQ(NameFormText(reading.Form), std::string(NameFormText(c.Form)));
    EXPECT_EQ(reading.Host, c.Host);
    EXPECT_EQ(reading.Port, c.Port);
    EXPECT_EQ(reading.Path, c.Path);
    EXPECT_EQ(reading.PathIsAlias, c.Alias);
    // An absent port is folded into 0 and an absent suggestion into "", which lets a row state
    // "none" without an optional.
    EXPECT_EQ(reading.PortInPath.value_or(0), c.PortInPath);
    EXPECT_EQ(reading.SuggestedName.value_or(""), c.Suggested);
  }
}

TEST(ConnectionName, FlagsLoopbackServicesAndColonsInLocalPaths) {
  EXPECT_TRUE(ReadConnectionName({"LocalHost:/x", false}).LoopbackHost);
  EXPECT_TRUE(ReadConnectionName({"127.0.0.2/3051:/x", false}).LoopbackHost);
  EXPECT_TRUE(ReadConnectionName({"[::1]:/x", false}).LoopbackHost);
  EXPECT_FALSE(ReadConnectionName({"db.example:/x", false}).LoopbackHost);

  // What follows the slash is a port only when it is a number. "gds_db" is kept as a service name,
  // and PortGiven stays false although something was given.
  const auto service = ReadConnectionName({"db.example/gds_db:/x", false});
  EXPECT_EQ(service.Service.value_or(""), "gds_db");
  EXPECT_FALSE(service.PortGiven);

  // Measured: the library looks for the service "tmp/diagm/a" on this machine's own name.
  const auto colon = ReadConnectionName({"/tmp/diagm/a:b.fdb", false});
  // The colon splits the name into "/tmp/diagm/a" and "b.fdb", then the first slash splits the
  // left part into an empty host and the service "tmp/diagm/a". An empty host means this machine,
  // so what looks like a local file turns into a remote route.
  EXPECT_EQ(colon.Route, RouteKind::Remote);
  EXPECT_TRUE(colon.LocalPathReadAsRemote);
  EXPECT_TRUE(colon.HostIsThisMachine);
  EXPECT_EQ(colon.Service.value_or(""), "tmp/diagm/a");
  EXPECT_EQ(colon.Path, "b.fdb");
}

// Reads four bytes, highest first: 00 00 80 0D gives 0x800D. The first byte is widened before its
// shift because a byte of 0x80 or more would not fit a signed int after moving 24 bits. A short
// packet makes at() throw, which fails the test instead of reading past the end.
std::uint32_t WordAt(const std::vector<std::uint8_t>& packet, std::size_t at) {
  return static_cast<std::uint32_t>(packet.at(at)) << 24 | packet.at(at + 1) << 16 |
         packet.at(at + 2) << 8 | packet.at(at + 3);
}

// The offsets follow from the nine-byte path. Four words fill bytes 0 to 15, the path's length is
// at 16, its text at 20 to 28, padding runs to 31, the protocol count is at 32, the length of the
// user identification at 36 and its bytes start at 40. A path of another length moves everything
// after it.
TEST(WireProbe, ConnectPacketIsLaidOutInXdrWords) {
  const auto packet = BuildConnectPacket({"/db/x.fdb", "SYSDBA", "ann", "host1"});
  ASSERT_EQ(packet.size() % 4, 0u);
  EXPECT_EQ(WordAt(packet, 0), 1u);   // op_connect
  EXPECT_EQ(WordAt(packet, 4), 19u);  // op_attach
  EXPECT_EQ(WordAt(packet, 8), 3u);   // connect version 3
  EXPECT_EQ(WordAt(packet, 12), 1u);  // arch_generic
  // Fatal on failure, since the fixed offsets below hold only for a path of nine bytes.
  ASSERT_EQ(WordAt(packet, 16), 9u);
  EXPECT_EQ(std::string(packet.begin() + 20, packet.begin() + 29), "/db/x.fdb");
  EXPECT_EQ(packet[29], 0);           // padded to the word
  EXPECT_EQ(WordAt(packet, 32), 3u);  // three protocols
  const std::uint32_t idLength = WordAt(packet, 36);
  const std::vector<std::uint8_t> id(packet.begin() + 40, packet.begin() + 40 + idLength);
  // Each item is a tag byte, a length byte and that many characters: 9, 6, "SYSDBA", then 1, 3,
  // "ann", then 4, 5, "host1". That makes 8 + 5 + 7 = 20 bytes, with no terminators and no padding
  // between the items.
  const std::vector<std::uint8_t> expected = {9,   6,   'S', 'Y', 'S', 'D', 'B', 'A', 1,   3,
                                              'a', 'n', 'n', 4,   5,   'h', 'o', 's', 't', '1'};
  EXPECT_EQ(id, expected);
  // Rounds the length up to a whole word, as the packet pads it. Here 20 stays 20 and the
  // protocols start at 60; a length of 21 would take 24 bytes.
  std::size_t at = 40 + (idLength + 3) / 4 * 4;
  // Each protocol takes five words, hence the step of 20 bytes, and they must come in rising
  // order. Version 13 is sent as 0x800D. The fourth word may be anything from 2 to 5, and the
  // fifth is not checked.
  for (std::uint32_t version : {13u, 14u, 15u}) {
    EXPECT_EQ(WordAt(packet, at), 0x8000u + version);
    EXPECT_EQ(WordAt(packet, at + 4), 1u);
    EXPECT_EQ(WordAt(packet, at + 8), 0u);
    EXPECT_GE(WordAt(packet, at + 12), 2u);
    EXPECT_LE(WordAt(packet, at + 12), 5u);
    at += 20;
  }
  // Nothing may follow the last protocol: 60 + 3 * 20 = 120 bytes in all.
  EXPECT_EQ(at, packet.size());
}

// The limit lies between 31 and 32 bytes. A longer login is left out whole, not cut short, so the
// packet still goes out but carries no name.
TEST(WireProbe, LeavesOutALoginTheServerWouldAbortOn) {
  const std::string longLogin(32, 'U');
  const auto packet = BuildConnectPacket({"x", longLogin, "", ""});
  // With a path of one byte the text and its padding take bytes 20 to 23, the protocol count is at
  // 24 and the length of the identification at 28.
  EXPECT_EQ(WordAt(packet, 28), 0u);  // an empty user identification after the 1-byte name
  const auto fits = BuildConnectPacket({"x", std::string(31, 'U'), "", ""});
  // Tag, length and 31 characters make 33 bytes. The empty user and host add nothing, not even a
  // tag with a length of zero.
  EXPECT_EQ(WordAt(fits, 28), 33u);
}

// An answer counts as Firebird's when its first four bytes, highest first, hold a known answer
// opcode; the bytes behind it don't matter, as the op_accept_data row shows. The value 7 has the
// same shape but is no such answer, so it is Binary. Text and HTTP are previewed by their first
// line, other bytes as hex pairs.
TEST(WireProbe, TellsWhatAnAnswerLooksLike) {
  struct Case {
    std::vector<std::uint8_t> Bytes;
    AnswerKind Kind;
    const char* Detail;  // the opcode's name, or the preview
  };
  const std::string http = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  const std::string text = "220 mail.example ESMTP\r\n";
  const Case cases[] = {
      {{0, 0, 0, 3, 0, 0, 0, 15}, AnswerKind::Firebird, "op_accept"},
      {{0, 0, 0, 98}, AnswerKind::Firebird, "op_cond_accept"},
      {{0, 0, 0, 94, 1}, AnswerKind::Firebird, "op_accept_data"},
      {{0, 0, 0, 4}, AnswerKind::Firebird, "op_reject"},
      {{0, 0, 0, 9}, AnswerKind::Firebird, "op_response"},
      {{http.begin(), http.end()}, AnswerKind::Http, "HTTP/1.1 400 Bad Request"},
      {{text.begin(), text.end()}, AnswerKind::Text, "220 mail.example ESMTP"},
      {{0x15, 0x03, 0x01, 0x00, 0x02}, AnswerKind::Binary, "15 03 01 00 02"},
      {{0, 0, 0, 7}, AnswerKind::Binary, "00 00 00 07"},
  };
  for (const Case& c : cases) {
    const AnswerLook look = LookAtAnswer(c.Bytes);
    SCOPED_TRACE(c.Detail);
    EXPECT_EQ(look.Kind, c.Kind);
    // Only a Firebird answer is judged by its opcode's name; the other kinds are judged by their
    // preview.
    EXPECT_EQ(c.Kind == AnswerKind::Firebird ? look.OpcodeName : look.Preview, c.Detail);
  }
}

TEST(ClientSettings, ReadsConfigTextAsTheLibraryDoes) {
  // The text puts each rule on a line of its own: a comment line, a name in lower case with a
  // trailing comment, a repeated name, an equals sign without spaces, a line without one, and a
  // quoted value.
  const auto entries = ReadConfigText(
      "# a comment line\n"
      "  authclient = Legacy_Auth   # after the value\n"
      "AuthClient = Srp\n"
      "WireCrypt=Disabled\n"
      "no equals sign here\n"
      "Providers = \"Remote\"\n");
  // Measured: the first of two Providers lines is the one in effect, in any case of the name.
  const auto auth = FindSetting(entries, "AuthClient");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->Value, "Legacy_Auth");
  // Lines count from 1 and comment lines count too, so the number matches what an editor shows.
  EXPECT_EQ(auth->Line, 2);
  EXPECT_EQ(FindSetting(entries, "WIRECRYPT")->Value, "Disabled");
  EXPECT_EQ(FindSetting(entries, "Providers")->Value, "Remote");
  // A line without an equals sign makes no entry, not an entry with an empty value.
  EXPECT_FALSE(FindSetting(entries, "no equals sign here"));
  // Items are compared without regard to case, and they are found inside a list of several.
  EXPECT_TRUE(SettingHas(DefaultAuthClient, "legacy_auth"));
  EXPECT_FALSE(SettingHas("Srp256, Srp", "Legacy_Auth"));
  // Both the comma and the semicolon separate items, and spaces around them add no empty item.
  EXPECT_EQ(SettingItems("Remote,Engine12 ; Loopback").size(), 3u);
}

TEST(ClientSettings, FollowsIncludesWhereTheyStandAndNamesTheFileASettingBelongsIn) {
  // The random number keeps test runs that happen at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("client-settings-" + std::to_string(std::random_device()()));
  // create_directory returns false for a folder that is already there. Stopping then matters,
  // because the test ends by deleting the whole folder.
  ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder;
  std::filesystem::create_directories(folder / "own" / "more");
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before
  // anything reads the file back.
  const auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  // The library's own file includes a second one by a relative name; a bridge's root only
  // includes the own file and adds a server-side setting.
  write(folder / "own" / "firebird.conf",
        "WireCrypt = Required\ninclude more/extra.conf\nAuthClient = Srp\n");
  // The include names this file as "more/extra.conf", which is resolved from the folder of the
  // including file and not from the working directory of the test.
  write(folder / "own" / "more" / "extra.conf", "AuthClient = Legacy_Auth\nProviders = Remote\n");
  write(folder / "firebird.conf", "# a bridge's\ninclude " +
                                      (folder / "own" / "firebird.conf").string() +
                                      "\nServerMode = SuperClassic\n");
  // A file that includes itself ends at the bound, not in a loop.
  write(folder / "loop.conf", "include loop.conf\nWireCrypt = Disabled\n");

  // Reading the root leads to own/firebird.conf and from there to extra.conf. Entries are kept in
  // the order the library meets them: WireCrypt, then the two lines of extra.conf, then the later
  // AuthClient, then ServerMode. As the first entry wins, the place of an include decides which
  // value counts.
  const ConfigFileRead bridge = ReadConfigFile((folder / "firebird.conf").string());
  EXPECT_TRUE(bridge.Exists);
  // The root has no client setting of its own, so a user has to be sent to the file it includes.
  // An edit of the root would land in the wrong place.
  EXPECT_EQ(bridge.SettingsFile, (folder / "own" / "firebird.conf").string());
  const auto auth = FindSetting(bridge.Entries, "AuthClient");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->Value, "Legacy_Auth") << "the included line comes before the later one";
  // An entry carries the file and line where it really stands, counted within that file, not the
  // place of the include that brought it in.
  EXPECT_EQ(auth->File, (folder / "own" / "more" / "extra.conf").string());
  EXPECT_EQ(auth->Line, 1);
  EXPECT_EQ(FindSetting(bridge.Entries, "WireCrypt")->Value, "Required");

  // This file also includes another one, but it holds client settings itself and is therefore the
  // one named.
  const ConfigFileRead own = ReadConfigFile((folder / "own" / "firebird.conf").string());
  EXPECT_EQ(own.SettingsFile, (folder / "own" / "firebird.conf").string());
  const ConfigFileRead loop = ReadConfigFile((folder / "loop.conf").string());
  // Cutting off the nested includes must not lose the lines after them: WireCrypt stands below the
  // include and is still found.
  EXPECT_EQ(FindSetting(loop.Entries, "WireCrypt")->Value, "Disabled");
  // A missing file is an ordinary result with Exists false, not an exception.
  EXPECT_FALSE(ReadConfigFile((folder / "none.conf").string()).Exists);
  std::filesystem::remove_all(folder);
}

TEST(DatabaseFile, ReadsTheHeaderPageFromBytes) {
  // Two whole pages, because the count of pages in use comes from the second page while everything
  // else comes from the first.
  std::vector<std::uint8_t> page(2 * 4096, 0);
  page[0] = 1;
  // Numbers are stored lowest byte first, so 00 10 reads as 0x1000.
  page[16] = 0x00;
  page[17] = 0x10;  // 4096
  // The top bit marks a structure of Firebird and the rest is the major number: 0x800B without
  // 0x8000 is 11. This is why FirebirdOds is expected to be true below.
  page[18] = 0x0B;
  page[19] = 0x80;  // 0x800B: ODS 11
  page[64] = 2;     // minor 2
  page[4096] = 2;   // the page inventory page
  // The count stands 24 bytes into the second page, so it can only be found once the page size is
  // known from the header.
  page[4096 + 24] = 40;
  const auto header = ReadHeaderPage(page);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->PageSize, 4096);
  EXPECT_EQ(header->OdsMajor, 11);
  EXPECT_EQ(header->OdsMinor, 2);
  EXPECT_TRUE(header->FirebirdOds);
  EXPECT_EQ(header->PagesInUse.value_or(0), 40u);
  EXPECT_EQ(FirebirdVersionForOds(11, 2).value_or(""), "2.5");

  // Each copy spoils a single byte of a good header, so a refusal can have only that one cause.
  auto odd = page;
  odd[17] = 0x11;  // 4352 is no page size
  EXPECT_FALSE(ReadHeaderPage(odd));
  auto data = page;
  data[0] = 5;  // a data page
  EXPECT_FALSE(ReadHeaderPage(data));
  // Three bytes end before the page size at offset 16, so the reader has to check the length
  // before it looks at any field.
  EXPECT_FALSE(ReadHeaderPage({1, 0, 0}));
}

TEST(DatabaseFile, NamesTheVersionOfEachStructure) {
  // The minor number matters: structure 11 alone covers three versions, so a lookup by the major
  // number would not do.
  const std::pair<std::pair<int, int>, const char*> table[] = {
      {{11, 0}, "2.0"}, {{11, 1}, "2.1"}, {{11, 2}, "2.5"}, {{12, 0}, "3.0"}, {{13, 0}, "4.0"}};
  for (const auto& [ods, version] : table) {
    // "none" equals no version in the table, so a missing answer fails with a readable message.
    EXPECT_EQ(FirebirdVersionForOds(ods.first, ods.second).value_or("none"), version);
  }
  // An unknown structure gives no answer rather than the nearest version.
  EXPECT_FALSE(FirebirdVersionForOds(9, 0));
}

TEST(CauseCatalogue, HasOneEntryPerCauseWithItsSentences) {
  std::set<std::string> keys;
  std::size_t index = 0;
  for (const CauseEntry& entry : CauseCatalogue()) {
    SCOPED_TRACE(entry.Key);
    // Entries must stand in the order of the CauseId values, starting at 0. A cause added in the
    // middle of one list but not of the other shifts the index and fails here.
    EXPECT_EQ(static_cast<std::size_t>(entry.Id), index++);
    EXPECT_TRUE(keys.insert(entry.Key).second);
    // The key must lead back to the same cause, so keys have to be unique, and a changed key must
    // be changed wherever it is spelled out, as in the expectations of the last test.
    EXPECT_EQ(CauseByKey(entry.Key), entry.Id);
    const std::string text = entry.Text;
    // The check for empty text comes first because text[0] and back() need a character. The cast
    // is needed since isupper is undefined for negative char values.
    EXPECT_TRUE(!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
                text.back() == '.');
    // A cause may have no fix, shown by a null pointer; a fix that exists must be a full sentence
    // like the text.
    if (entry.Fix != nullptr) {
      const std::string fix = entry.Fix;
      EXPECT_TRUE(!fix.empty() && std::isupper(static_cast<unsigned char>(fix[0])) &&
                  fix.back() == '.');
    }
  }
  // Comparing addresses proves that the lookup returns the catalogue's own entry and not a copy.
  // It also pins CredentialsFromEnvironment as the last entry, so a cause added at the end needs a
  // change here.
  EXPECT_EQ(&DescribeCause(CauseId::CredentialsFromEnvironment), &CauseCatalogue().back());
  EXPECT_FALSE(CauseByKey("no_such_cause"));
}

TEST(CauseCatalogue, FixesNameTheSettingAndTheFile) {
  // These are the words a user has to find in the sentence to act on it. The search is for exact
  // spelling, so a reworded fix may change anything around them.
  const std::pair<CauseId, std::vector<const char*>> table[] = {
      {CauseId::AuthPluginMismatch, {"AuthClient", "AuthServer", "firebird.conf"}},
      {CauseId::WireCryptMismatch, {"WireCrypt", "firebird.conf"}},
      {CauseId::LegacyAuthWithoutEncryption, {"AuthServer", "WireCrypt", "firebird.conf"}},
      {CauseId::ProviderMissing, {"Providers", "firebird.conf"}},
      {CauseId::AliasUnknown, {"databases.conf"}},
      {CauseId::LockFolder, {"FIREBIRD_LOCK"}},
      {CauseId::DatabaseInUse, {"ServerMode", "firebird.conf"}},
      {CauseId::PortSyntax, {"host/PORT:path"}},
      {CauseId::OdsUnsupported, {"gbak"}},
      {CauseId::CredentialsFromEnvironment, {"ISC_USER", "ISC_PASSWORD"}},
  };
  for (const auto& [id, words] : table) {
    const CauseEntry& entry = DescribeCause(id);
    // Fatal on failure, because building a std::string from a null pointer below is undefined.
    ASSERT_NE(entry.Fix, nullptr) << entry.Key;
    for (const char* word : words) {
      EXPECT_NE(std::string(entry.Fix).find(word), std::string::npos)
          << entry.Key << "'s fix does not name " << word << ": " << entry.Fix;
    }
  }
}

// Expected lists the planned settings in the order they are to be tried, written as "Name=Value"
// without spaces. An empty list means that no retry is worth making.
struct RetryCase {
  const char* What;
  std::vector<std::int64_t> Codes;
  RetrySettings Settings;
  RouteKind Route;
  std::vector<std::string> Expected;
};

// ConfigFile is left unset, as planning doesn't need it here. The test that checks where a setting
// belongs fills it in itself.
RetrySettings With(const char* auth, const char* crypt, const char* providers) {
  RetrySettings settings;
  settings.AuthClient = auth;
  settings.WireCrypt = crypt;
  settings.Providers = providers;
  settings.Release = Release30;
  return settings;
}

// The codes choose which settings are worth changing, and the client's current values then rule
// out changes that would repeat what it already offers. That is why one code gives a plan for one
// client and nothing for another.
TEST(RetryPlan, TriesTheSettingsThatCouldChangeTheOutcome) {
  // The default settings already offer all the usual login plugins, Legacy_Auth among them. So a
  // login error leaves nothing to try, while required encryption still leaves the step down to the
  // keyed plugins.
  const RetrySettings defaults;
  // An own plugin is kept at the end of the full list: "Win_Sspi, Srp" becomes "Srp256, Srp,
  // Legacy_Auth, Win_Sspi". In the row with three codes, the encryption change and the two plugin
  // lists use up the limit, so no Providers attempt follows, although Engine12 alone cannot serve
  // a remote name.
  const RetryCase cases[] = {
      {"a refused password is never asked again",
       {client_codes::isc_login},
       With("Legacy_Auth", "Disabled", "Remote"),
       RouteKind::Remote,
       {}},
      {"a login error tries every plugin at once",
       {client_codes::isc_login_error},
       With("Legacy_Auth", "Enabled", DefaultProviders),
       RouteKind::Remote,
       {"AuthClient=Srp256, Srp, Legacy_Auth"}},
      {"a login error keeps a plugin of the client's own",
       {client_codes::isc_login_error},
       With("Win_Sspi, Srp", "Enabled", DefaultProviders),
       RouteKind::Remote,
       {"AuthClient=Srp256, Srp, Legacy_Auth, Win_Sspi"}},
      {"a login error with every plugin offered has nothing to try",
       {client_codes::isc_login_error},
       defaults,
       RouteKind::Remote,
       {}},
      {"incompatible encryption tries Enabled",
       {client_codes::isc_wirecrypt_incompatible},
       With(DefaultAuthClient, "Disabled", DefaultProviders),
       RouteKind::Remote,
       {"WireCrypt=Enabled"}},
      {"required encryption with Legacy_Auth offered tries the keyed plugins",
       {client_codes::isc_miss_wirecrypt},
       defaults,
       RouteKind::Remote,
       {"AuthClient=Srp256, Srp"}},
      {"required encryption with the client's disabled tries Enabled first",
       {client_codes::isc_miss_wirecrypt},
       With(DefaultAuthClient, "Disabled", DefaultProviders),
       RouteKind::Remote,
       {"WireCrypt=Enabled", "AuthClient=Srp256, Srp"}},
      {"an unavailable local database with no engine tries the default providers",
       {client_codes::isc_unavailable},
       With(DefaultAuthClient, "Enabled", "Remote"),
       RouteKind::Embedded,
       {"Providers=Remote, Engine12, Loopback"}},
      {"an unavailable remote database with Remote offered has nothing to try",
       {client_codes::isc_unavailable},
       With(DefaultAuthClient, "Enabled", "Remote"),
       RouteKind::Remote,
       {}},
      {"a rejected connection tries the defaults the client left",
       {client_codes::isc_connect_reject},
       With("Srp", "Required", DefaultProviders),
       RouteKind::Remote,
       {"WireCrypt=Enabled", "AuthClient=Srp256, Srp, Legacy_Auth"}},
      {"never more than three",
       {client_codes::isc_miss_wirecrypt, client_codes::isc_login_error,
        client_codes::isc_unavailable},
       With("Legacy_Auth", "Disabled", "Engine12"),
       RouteKind::Remote,
       {"WireCrypt=Enabled", "AuthClient=Srp256, Srp", "AuthClient=Srp256, Srp, Legacy_Auth"}},
      {"a missing file is no client setting's fault",
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       defaults,
       RouteKind::Embedded,
       {}},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> planned;
    for (const RetryAttempt& attempt : PlanRetries(c.Codes, c.Settings, c.Route)) {
      planned.push_back(attempt.Config);
      // The part before the equals sign is the setting's name. The check keeps a plan from
      // touching any setting but these three.
      const std::string name = attempt.Config.substr(0, attempt.Config.find('='));
      EXPECT_TRUE(name == "AuthClient" || name == "WireCrypt" || name == "Providers") << name;
    }
    // The order is part of the expectation, since the retries stop at the first outcome that tells
    // something.
    EXPECT_EQ(planned, c.Expected);
    EXPECT_LE(planned.size(), MostRetries);
  }
}

TEST(RetryPlan, ReadsTheFirstOutcomeThatPassesOrChanges) {
  RetrySettings settings = With("Legacy_Auth", "Disabled", DefaultProviders);
  settings.ConfigFile = "/etc/client/firebird.conf";
  const std::vector<std::int64_t> original = {client_codes::isc_miss_wirecrypt};
  const auto attempts = PlanRetries(original, settings, RouteKind::Remote);
  // With encryption disabled and only Legacy_Auth offered, the plan is first "WireCrypt=Enabled",
  // then "AuthClient=Srp256, Srp". The findings below depend on this order.
  ASSERT_EQ(attempts.size(), 2u);

  // The first fails as before, the second passes: the login plugin gave no key.
  const std::vector<RetryOutcome> outcomes = {{false, original, 12}, {true, {}, 40}};
  // An outcome with the same codes as the original failure says nothing new, so the next attempt
  // is made. A pass ends the retries.
  EXPECT_FALSE(EndsRetries(original, outcomes[0]));
  EXPECT_TRUE(EndsRetries(original, outcomes[1]));
  // Outcomes are matched to attempts by position. The second one passes, so the finding is built
  // from the second attempt's setting.
  const auto finding = ReadRetries(original, attempts, outcomes, settings);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->Cause, CauseId::LegacyAuthLogin);
  EXPECT_EQ(finding->Setting, "AuthClient = Srp256, Srp");
  // The change is one to the client's own settings, so the place named is the client's
  // configuration file.
  EXPECT_EQ(finding->Where, "/etc/client/firebird.conf");

  // The first passes: encryption was what the client disabled.
  const auto enabled = ReadRetries(original, attempts, {{true, {}, 7}}, settings);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->Cause, CauseId::WireCryptMismatch);
  EXPECT_EQ(enabled->Setting, "WireCrypt = Enabled");

  // When each attempt fails just as the original did, no setting is to blame and there is no
  // finding.
  EXPECT_FALSE(
      ReadRetries(original, attempts, {{false, original, 5}, {false, original, 5}}, settings));
  // Other codes also end the retries, even without a pass: the failure moved from encryption to a
  // refused login, so the changed setting did have an effect.
  EXPECT_TRUE(EndsRetries(original, {false, {client_codes::isc_login}, 5}));

  // Required encryption: keyed plugins only, and the server has none of them.
  const std::vector<std::int64_t> required = {client_codes::isc_miss_wirecrypt};
  // Encryption is not disabled in the default settings, so the WireCrypt attempt drops out and a
  // single one remains.
  const auto keyed = PlanRetries(required, RetrySettings{}, RouteKind::Remote);
  ASSERT_EQ(keyed.size(), 1u);
  // The codes change from missing encryption to a login error. With only keyed plugins offered,
  // this shows a server that accepts none of them, so the fix belongs on the server's side and not
  // in the client's file.
  const auto legacyOnly =
      ReadRetries(required, keyed, {{false, {client_codes::isc_login_error}, 9}}, RetrySettings{});
  ASSERT_TRUE(legacyOnly);
  EXPECT_EQ(legacyOnly->Cause, CauseId::LegacyAuthWithoutEncryption);
  EXPECT_EQ(legacyOnly->Where, "the server's firebird.conf");
  // The same attempt with a pass leads to the opposite finding: the server does have a keyed
  // plugin, and it was the client's use of Legacy_Auth that left the connection without a key.
  const auto keyedPasses = ReadRetries(required, keyed, {{true, {}, 9}}, RetrySettings{});
  ASSERT_TRUE(keyedPasses);
  EXPECT_EQ(keyedPasses->Cause, CauseId::LegacyAuthLogin);
}

// Expected is only the beginning of the list, so further, less likely causes may follow. An empty
// list is stricter: then no cause at all may be named.
struct NamingCase {
  const char* What;
  DiagnosisFacts Facts;
  std::vector<const char*> Expected;  // the first causes, in order
};

// The name is read without drive letters, and the default one is a local path, which gives the
// embedded route. The user name is short, so a case about its length has to set its own.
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
  // A usable lock folder keeps that cause out of cases that are about another setting.
  settings.LockFolder.Usable = true;
  // Any name other than the first two changes Providers, so a misspelled name would not be
  // noticed.
  EffectiveSetting& changed = std::string(name) == "AuthClient"  ? settings.AuthClient
                              : std::string(name) == "WireCrypt" ? settings.WireCrypt
                                                                 : settings.Providers;
  // The changed setting also gets a line and a file, as if it had been read from a firebird.conf;
  // the others carry just their default values.
  changed = {value, true, 1, "firebird.conf"};
  return settings;
}

// Each fact set holds the codes the real client library gave in the real case (measured with
// Firebird 3.0.11: private servers on 127.0.0.1, client roots through FIREBIRD, real files).
TEST(NameCauses, NamesTheMeasuredFailuresMostLikelyFirst) {
  // push_back copies the facts, so a block can change the same object afterwards and add it again
  // as a second case without altering the first.
  std::vector<NamingCase> cases;
  cases.push_back({"a wrong password",
                   Failed({client_codes::isc_login}, "127.0.0.1/3051:/db.fdb"),
                   {"login_rejected"}});
  {
    DiagnosisFacts slow = Failed({client_codes::isc_login}, "127.0.0.1/3051:/db.fdb");
    // The slow answer adds login_delay and the environment flag adds its own cause, but both come
    // after the rejected login, which is what the server really reported.
    slow.AttachMilliseconds = 8040;
    slow.CredentialsFromEnvironment = true;
    cases.push_back({"a wrong password after earlier failures, from ISC_PASSWORD",
                     slow,
                     {"login_rejected", "login_delay", "credentials_from_environment"}});
  }
  {
    DiagnosisFacts legacy = Failed({client_codes::isc_login_error}, "127.0.0.1/3051:/db.fdb");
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
    // Both cases have the same code, and only the client's setting decides the order. With Enabled
    // the client is willing to encrypt, so the login plugin comes first; with Disabled below, the
    // client's own setting is the likelier cause.
    required.Settings = SettingsWith("WireCrypt", "Enabled");
    cases.push_back({"a Legacy_Auth-only server that requires encryption",
                     required,
                     {"legacy_auth_without_encryption", "wire_crypt_mismatch"}});
    required.Settings = SettingsWith("WireCrypt", "Disabled");
    cases.push_back({"the same with the client's encryption disabled",
                     required,
                     {"wire_crypt_mismatch", "legacy_auth_without_encryption"}});
  }
  {
    // The name is a local path, which needs an engine among the providers. Remote alone offers
    // none.
    DiagnosisFacts providers = Failed({client_codes::isc_unavailable});
    providers.Settings = SettingsWith("Providers", "Remote");
    cases.push_back({"a local path with Providers = Remote", providers, {"provider_missing"}});
  }
  // The reading takes 3050 as the port and leaves "3051:" in the path, so the client knocked at
  // the wrong port. The spelling explains the failed connection and therefore comes before
  // no_listener.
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
    // The header asks for 180 pages of 8192 bytes, which is 1474560 bytes, while the file has
    // 4096.
    cut.File->File.Size = 4096;
    cut.File->NeededSize = 8192 * 180;
    cut.File->Opener = {true, true, false, true, std::nullopt};
    cut.File->Truncated = true;
    cases.push_back({"the first 4096 bytes of a database", cut, {"truncated_database"}});
    // The codes stay the same and only the file's facts change. The cause then disappears, which
    // shows that it rests on the file's size and not on the codes.
    cut.File->File.Size = 8192 * 180;
    cut.File->Truncated = false;
    cases.push_back({"the same codes from a file of its whole size", cut, {}});
    // The bridge writes every failure of its own under isc_random: never a file's fault.
    cases.push_back(
        {"the bridge's own failure (isc_random alone)", Failed({client_codes::isc_random}), {}});
    // Even the engine's own consistency code is not enough while no facts about a file are
    // present.
    cases.push_back({"isc_random with the engine's consistency check, no file seen",
                     Failed({client_codes::isc_random, client_codes::isc_bug_check}),
                     {}});
  }
  cases.push_back({"a text file", Failed({client_codes::isc_bad_db_format}), {"not_a_database"}});
  cases.push_back(
      {"a structure of Firebird 2.5", Failed({client_codes::isc_wrong_ods}), {"ods_unsupported"}});
  // "nosuchalias" is a bare word, so it is read as an alias and that cause comes first. The
  // server's codes alone would only say that a file could not be opened, hence database_missing as
  // the second.
  cases.push_back({"an undefined alias",
                   Failed({client_codes::isc_io_error, client_codes::isc_io_open_err},
                          "127.0.0.1/3051:nosuchalias"),
                   {"alias_unknown", "database_missing"}});
  cases.push_back({"an embedded database another process holds",
                   Failed({client_codes::isc_io_error, client_codes::isc_already_opened}),
                   {"database_in_use"}});
  cases.push_back({"a web server on the port, seen by the network probe only",
                   Failed({client_codes::isc_connect_reject}, "127.0.0.1/8080:/db.fdb"),
                   {"not_firebird", "server_not_answering"}});
  {
    DiagnosisFacts longName = Failed({client_codes::isc_connect_reject}, "127.0.0.1/3051:/db.fdb");
    // One byte more than the 31 that still fit into the connect packet. The server's answer is a
    // plain rejection, so only the length points to the cause.
    longName.User = std::string(32, 'U');
    cases.push_back({"a user name of 32 bytes", longName, {"user_name_too_long"}});
  }
  {
    DiagnosisFacts retried = Failed({client_codes::isc_login_error}, "127.0.0.1/3051:/db.fdb");
    // No client settings are filled in here, so the cause has to come from the finding that the
    // retry brought.
    retried.Retry = RetryFinding{CauseId::AuthPluginMismatch, "AuthClient = Legacy_Auth, Srp",
                                 "/etc/client/firebird.conf"};
    cases.push_back({"a retry's finding", retried, {"auth_plugin_mismatch"}});
  }
  {
    DiagnosisFacts library;
    library.Step = Outcome::LoadFailed;
    // With none of the expected functions found, the file is some other library. A count of 23
    // shows a client library that merely lacks a few, which must not be called something else.
    library.EntryPointsFound = 0;
    cases.push_back({"a library with none of the names", library, {"not_a_client_library"}});
    library.EntryPointsFound = 23;
    cases.push_back({"a library that lacks three names", library, {}});
  }
  {
    DiagnosisFacts passed;
    // A passing connection can have causes too: they are remarks on how it was made. Without
    // encryption and with Legacy_Auth there are two, and with both put right there are none.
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
    // Fatal on failure, because the loop below indexes the named causes by the expected ones.
    ASSERT_GE(named.size(), c.Expected.size()) << testing::PrintToString(named);
    // An empty expectation would pass the loop below whatever was named, so it needs a check of
    // its own.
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
