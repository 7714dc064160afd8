// The bridge's pure rules: the settings file, drive-letter mapping, the client library's path,
// the lock folder, and the bridge's own status vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <variant>

#include "BridgeRules.h"
#include "OwnStatus.h"

namespace {

using bridge::Mapping;
using bridge::Settings;
using bridge::SettingsError;

// A text with the NUL bytes that a string literal holds, but its last.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::size_t Drive(char letter) { return static_cast<std::size_t>(letter - 'a'); }

// Shows a settings text with its line ends and control bytes visible.
std::string Visible(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      shown += "\\x" + std::to_string(static_cast<int>(c));
    } else {
      shown += c;
    }
  }
  return shown;
}

// ---- Settings that parse --------------------------------------------------------------------

struct GoodSettings {
  std::string text;
  std::string client;
  char letter;  // the drive whose place is checked, or 0 for "every drive is unset"
  std::string place;
};

void PrintTo(const GoodSettings& c, std::ostream* out) { *out << '"' << Visible(c.text) << '"'; }

class SettingsThatParse : public testing::TestWithParam<GoodSettings> {};

TEST_P(SettingsThatParse, GiveTheWrittenValues) {
  const GoodSettings& c = GetParam();
  const auto parsed = bridge::ParseSettings(c.text);
  const auto* error = std::get_if<SettingsError>(&parsed);
  ASSERT_EQ(error, nullptr) << "settings \"" << Visible(c.text) << "\" refused on line "
                            << error->Line << ": " << error->Reason;
  const Settings& settings = std::get<Settings>(parsed);
  EXPECT_EQ(settings.ClientLibrary, c.client) << Visible(c.text);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::string expected = letter == c.letter ? c.place : "";
    EXPECT_EQ(settings.Drives[Drive(letter)], expected)
        << "drive " << letter << ": of \"" << Visible(c.text) << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsThatParse,
    testing::Values(
        GoodSettings{"", "", 0, ""}, GoodSettings{"# only a comment\n\n   \n\t\n", "", 0, ""},
        GoodSettings{"d: = /srv/data\n", "", 'd', "/srv/data"},
        GoodSettings{"d: = /srv/data", "", 'd', "/srv/data"},
        GoodSettings{"  D:=/srv/x   # the data\n", "", 'd', "/srv/x"},
        GoodSettings{"\td:\t=\t/srv/with blank/folder\t\n", "", 'd', "/srv/with blank/folder"},
        GoodSettings{"client = libfbclient.so.3\r\ne: = 127.0.0.1/3051:/srv/db\r\n",
                     "libfbclient.so.3", 'e', "127.0.0.1/3051:/srv/db"},
        GoodSettings{"CLIENT = lib/libfbclient.so.2\n", "lib/libfbclient.so.2", 0, ""},
        GoodSettings{"z: = server:/\n", "", 'z', "server:/"},
        GoodSettings{"d: = [::1]/3050:/srv\n", "", 'd', "[::1]/3050:/srv"},
        GoodSettings{"d: = [::1]:/srv\n", "", 'd', "[::1]:/srv"},
        GoodSettings{"d: = drives/other\n", "", 'd', "drives/other"},
        GoodSettings{"d: = host/3050/x\n", "", 'd', "host/3050/x"},
        GoodSettings{"# client = not this\nd: = /a # = not this either\n", "", 'd', "/a"}));

// ---- Settings with an error -----------------------------------------------------------------

struct BadSettings {
  std::string text;
  int line;
  std::string reason;
};

void PrintTo(const BadSettings& c, std::ostream* out) { *out << '"' << Visible(c.text) << '"'; }

class SettingsWithAnError : public testing::TestWithParam<BadSettings> {};

TEST_P(SettingsWithAnError, NameTheLineAndWhatIsWrong) {
  const BadSettings& c = GetParam();
  const auto parsed = bridge::ParseSettings(c.text);
  const auto* error = std::get_if<SettingsError>(&parsed);
  ASSERT_NE(error, nullptr) << "settings \"" << Visible(c.text) << "\" were accepted";
  EXPECT_EQ(error->Line, c.line) << Visible(c.text);
  EXPECT_EQ(error->Reason, c.reason) << Visible(c.text);
}

const std::string NotADrive =
    " is not a setting: write a drive letter such as \"d:\", or \"client\".";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsWithAnError,
    testing::Values(
        BadSettings{"d = /x\n", 1, "\"d\"" + NotADrive},
        BadSettings{"dd: = /x\n", 1, "\"dd:\"" + NotADrive},
        BadSettings{"1: = /x\n", 1, "\"1:\"" + NotADrive},
        BadSettings{"= /x\n", 1, "\"\"" + NotADrive},
        BadSettings{"\n# fine\n  no equals here  \n", 3,
                    "\"no equals here\" is not a setting: write \"<letter>: = <folder or "
                    "server>\" or \"client = <library>\"."},
        BadSettings{"d: =\n", 1, "Drive d: has no folder or server after the \"=\"."},
        BadSettings{"D: =   # nothing\n", 1, "Drive d: has no folder or server after the \"=\"."},
        BadSettings{"client =\n", 1, "\"client =\" names no library after the \"=\"."},
        BadSettings{"d: = /a\r\ne: = /b\r\nD: = /c\r\n", 3,
                    "Drive d: is mapped twice, first on line 1."},
        BadSettings{"client = a\n\nclient = b\n", 3,
                    "The client library is named twice, first on line 1."},
        BadSettings{"d: = host/99999:/x\n", 1,
                    "The port \"99999\" of the server \"host/99999:/x\" is not a number from 1 to "
                    "65535."},
        BadSettings{"d: = host/0:/x\n", 1,
                    "The port \"0\" of the server \"host/0:/x\" is not a number from 1 to 65535."},
        BadSettings{"d: = host/:/x\n", 1,
                    "The port \"\" of the server \"host/:/x\" is not a number from 1 to 65535."},
        BadSettings{"d: = host/30a0:/x\n", 1,
                    "The port \"30a0\" of the server \"host/30a0:/x\" is not a number from 1 to "
                    "65535."},
        BadSettings{"d: = :/x\n", 1, "The server \":/x\" names no host before the \":\"."},
        BadSettings{"d: = /srv/a:b\n", 1,
                    "The server \"/srv/a:b\" names no host before the \":\"."},
        BadSettings{"d: = e:\\data\n", 1,
                    "The folder of the server \"e:\\data\" must start with \"/\" after the \":\"."},
        BadSettings{"d: = host:\n", 1,
                    "The folder of the server \"host:\" must start with \"/\" after the \":\"."},
        BadSettings{"d: = my host:/x\n", 1, "The host of the server \"my host:/x\" holds a blank."},
        BadSettings{"d: = [::1:/x\n", 1,
                    "The server \"[::1:/x\" opens a \"[\" that no \"]\" closes."},
        BadSettings{"d: = [::1]x:/y\n", 1,
                    "\"[::1]x:/y\" is not a server: write host:/folder or host/port:/folder."},
        BadSettings{"d: = /a\x07"
                    "b\n",
                    1, "The line holds a control character (byte 0x07)."},
        BadSettings{Bytes("e: = /ok\nd: = /a\0b\n"), 2,
                    "The line holds a control character (byte 0x00)."}));

// ---- Mapping names --------------------------------------------------------------------------

const std::string BridgeFolder = "/opt/app/bin";
const std::string FixedPath = "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb";

struct NameCase {
  std::string name;
  std::string settings;  // the settings file's text
  Mapping::Outcome outcome;
  std::string text;
};

std::string OutcomeName(Mapping::Outcome outcome) {
  switch (outcome) {
    case Mapping::Outcome::Unchanged:
      return "unchanged";
    case Mapping::Outcome::Mapped:
      return "mapped";
    case Mapping::Outcome::Refused:
      return "refused";
  }
  return "?";
}

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << '"' << Visible(c.name) << "\" with \"" << Visible(c.settings) << '"';
}

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, MapAsTheirDriveSays) {
  const NameCase& c = GetParam();
  const auto parsed = bridge::ParseSettings(c.settings);
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << Visible(c.settings);
  const Mapping mapping = bridge::MapDatabaseName(c.name, std::get<Settings>(parsed), BridgeFolder);
  EXPECT_EQ(OutcomeName(mapping.Result), OutcomeName(c.outcome))
      << "name \"" << Visible(c.name) << "\" with settings \"" << Visible(c.settings)
      << "\" gave \"" << mapping.Text << "\"";
  EXPECT_EQ(mapping.Text, c.text) << "name \"" << Visible(c.name) << "\" with settings \""
                                  << Visible(c.settings) << "\"";
}

constexpr auto Mapped = Mapping::Outcome::Mapped;
constexpr auto Unchanged = Mapping::Outcome::Unchanged;
constexpr auto Refused = Mapping::Outcome::Refused;

INSTANTIATE_TEST_SUITE_P(
    Table, Names,
    testing::Values(
        NameCase{FixedPath, "", Mapped,
                 "/opt/app/bin/drives/d/InterBase Corp/InterBase/examples/database/employee.gdb"},
        NameCase{"D:/x/y.gdb", "", Mapped, "/opt/app/bin/drives/d/x/y.gdb"},
        NameCase{"d:\\", "", Mapped, "/opt/app/bin/drives/d/"},
        NameCase{"e:\\x.gdb", "d: = /srv/data\n", Mapped, "/opt/app/bin/drives/e/x.gdb"},
        NameCase{"d:\\x.gdb", "d: = /srv/data/\n", Mapped, "/srv/data/x.gdb"},
        NameCase{"d:\\x.gdb", "D: = /\n", Mapped, "/x.gdb"},
        NameCase{"d:\\x.gdb", "d: = data\n", Mapped, "/opt/app/bin/data/x.gdb"},
        NameCase{FixedPath, "d: = 127.0.0.1/3051:/srv/db\n", Mapped,
                 "127.0.0.1/3051:/srv/db/InterBase Corp/InterBase/examples/database/employee.gdb"},
        NameCase{"d:\\x.gdb", "d: = server:/\n", Mapped, "server:/x.gdb"},
        NameCase{"d:\\x.gdb", "d: = [::1]/3050:/srv/\n", Mapped, "[::1]/3050:/srv/x.gdb"},
        NameCase{"/var/db/x.gdb", "d: = /srv\n", Unchanged, ""},
        NameCase{"localhost:/var/db/x.gdb", "", Unchanged, ""},
        NameCase{"127.0.0.1/3050:d:\\x.gdb", "", Unchanged, ""},
        NameCase{"employee", "", Unchanged, ""}, NameCase{"d:x.gdb", "", Unchanged, ""},
        NameCase{"d:", "", Unchanged, ""}, NameCase{"", "", Unchanged, ""},
        NameCase{"1:\\x.gdb", "", Unchanged, ""},
        NameCase{"d:\\a:b.gdb", "", Refused,
                 "The database name \"d:\\a:b.gdb\" holds a \":\" after its drive letter, which "
                 "no file name can hold."},
        NameCase{Bytes("d:\\a\0b.gdb"), "", Refused, "The database name holds a NUL byte."}));

TEST(NamesInAFolderWithAColon, AreRefusedRatherThanReadAsAServer) {
  const Mapping mapping = bridge::MapDatabaseName("d:\\x.gdb", Settings{}, "/opt/a:b");
  EXPECT_EQ(OutcomeName(mapping.Result), "refused") << mapping.Text;
  EXPECT_EQ(mapping.Text,
            "Drive d: maps to the folder \"/opt/a:b/drives/d\", whose \":\" Firebird would read "
            "as a server name.");
}

// ---- The client library and the lock folder ----------------------------------------------

struct LibraryCase {
  std::string settings;
  std::string path;
};

void PrintTo(const LibraryCase& c, std::ostream* out) { *out << '"' << Visible(c.settings) << '"'; }

class ClientLibraries : public testing::TestWithParam<LibraryCase> {};

TEST_P(ClientLibraries, AreFoundAsTheSettingsSay) {
  const auto parsed = bridge::ParseSettings(GetParam().settings);
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << Visible(GetParam().settings);
  EXPECT_EQ(bridge::ClientLibraryPath(std::get<Settings>(parsed), BridgeFolder), GetParam().path)
      << Visible(GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientLibraries,
                         testing::Values(LibraryCase{"", "libfbclient.so.2"},
                                         LibraryCase{"client = libother.so\n", "libother.so"},
                                         LibraryCase{"client = /usr/lib/x.so\n", "/usr/lib/x.so"},
                                         LibraryCase{"client = lib/x.so\n",
                                                     "/opt/app/bin/lib/x.so"}));

struct LockCase {
  const char* runtimeDir;
  const char* cacheHome;
  const char* home;
  std::string folder;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << '"' << c.folder << '"'; }

class LockFolders : public testing::TestWithParam<LockCase> {};

TEST_P(LockFolders, ArePerUser) {
  const LockCase& c = GetParam();
  EXPECT_EQ(bridge::DefaultLockFolder(c.runtimeDir, c.cacheHome, c.home), c.folder)
      << "XDG_RUNTIME_DIR=" << (c.runtimeDir ? c.runtimeDir : "(unset)")
      << " XDG_CACHE_HOME=" << (c.cacheHome ? c.cacheHome : "(unset)")
      << " HOME=" << (c.home ? c.home : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolders,
    testing::Values(
        LockCase{"/run/user/1000", "/home/u/.cache", "/home/u",
                 "/run/user/1000/gds32-bridge/firebird-lock"},
        LockCase{nullptr, "/home/u/cache", "/home/u", "/home/u/cache/gds32-bridge/firebird-lock"},
        LockCase{"relative", "", "/home/u", "/home/u/.cache/gds32-bridge/firebird-lock"},
        LockCase{"", nullptr, "/root/", "/root/.cache/gds32-bridge/firebird-lock"},
        LockCase{nullptr, nullptr, "/", "/.cache/gds32-bridge/firebird-lock"},
        LockCase{nullptr, nullptr, "home", ""}, LockCase{nullptr, nullptr, nullptr, ""}));

// ---- The bridge's own status vectors -----------------------------------------------------

// A message buffer larger than the 256 bytes promised, filled with a mark so that any byte
// written past them shows.
struct MarkedBuffer {
  static constexpr char Mark = '\x5a';
  char bytes[1024];
  MarkedBuffer() { std::memset(bytes, Mark, sizeof bytes); }
  std::size_t FirstWrittenFrom(std::size_t from) const {
    for (std::size_t at = from; at < sizeof bytes; ++at) {
      if (bytes[at] != Mark) {
        return at;
      }
    }
    return sizeof bytes;
  }
};

TEST(OwnStatus, YieldsEachMessageInTurnThenNothing) {
  ISC_STATUS status[StatusVectorLength];
  EXPECT_EQ(bridge::ReportOwnFailure(status, {"first message", "second message"}),
            bridge::OwnFailureCode);
  EXPECT_NE(status[1], 0) << "a failed call's status vector must carry an error code";
  const ISC_STATUS* cursor = status;
  MarkedBuffer buffer;
  auto length = bridge::InterpretOwnMessage(buffer.bytes, &cursor);
  ASSERT_TRUE(length.has_value());
  EXPECT_STREQ(buffer.bytes, "first message");
  EXPECT_EQ(*length, 13);
  EXPECT_EQ(cursor, status + 4);
  length = bridge::InterpretOwnMessage(buffer.bytes, &cursor);
  ASSERT_TRUE(length.has_value());
  EXPECT_STREQ(buffer.bytes, "second message");
  EXPECT_EQ(cursor, status + 8);
  EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, &cursor).has_value());
  EXPECT_EQ(cursor, status + 8) << "the cursor moved past the end";
  EXPECT_STREQ(buffer.bytes, "second message") << "the end changed the buffer";
}

TEST(OwnStatus, CutsALongMessageTo255BytesAsFirebirdDoesAndWritesNoFurther) {
  const std::string text(400, 'm');
  ISC_STATUS status[StatusVectorLength];
  bridge::ReportOwnFailure(status, {text});
  const ISC_STATUS* cursor = status;
  MarkedBuffer buffer;
  const auto length = bridge::InterpretOwnMessage(buffer.bytes, &cursor);
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(*length, 255);
  EXPECT_EQ(std::string(buffer.bytes), text.substr(0, 252) + "...");
  EXPECT_EQ(buffer.FirstWrittenFrom(256), sizeof buffer.bytes)
      << "a byte past the 256-byte buffer was written";
}

TEST(OwnStatus, KeepsFourMessagesWithinTheTwentyWords) {
  ISC_STATUS status[StatusVectorLength + 1];
  for (ISC_STATUS& word : status) {
    word = -7;
  }
  bridge::ReportOwnFailure(status, {"1", "2", "3", "4", "5"});
  EXPECT_EQ(status[16], 0) << "the vector does not end after four messages";
  for (int at = 17; at <= StatusVectorLength; ++at) {
    EXPECT_EQ(status[at], -7) << "word " << at << " was written";
  }
}

TEST(OwnStatus, KeepsAMessageOfExactly255Bytes) {
  const std::string text(255, 'e');
  ISC_STATUS status[StatusVectorLength];
  bridge::ReportOwnFailure(status, {text});
  const ISC_STATUS* cursor = status;
  MarkedBuffer buffer;
  EXPECT_EQ(bridge::InterpretOwnMessage(buffer.bytes, &cursor), 255);
  EXPECT_EQ(std::string(buffer.bytes), text);
}

TEST(OwnStatus, WithoutAVectorStillFailsTheCall) {
  EXPECT_EQ(bridge::ReportOwnFailure(nullptr, {"lost"}), bridge::OwnFailureCode);
}

TEST(OwnStatus, LeavesOtherVectorsToTheClientLibrary) {
  static const char stranger[] = "a text the bridge never reported";
  const ISC_STATUS lookalike[] = {1, bridge::OwnFailureCode, 2,
                                  reinterpret_cast<ISC_STATUS>(stranger), 0};
  const ISC_STATUS firebird[] = {1, 335544344, 2, reinterpret_cast<ISC_STATUS>(stranger), 0};
  const ISC_STATUS empty[] = {0};
  for (const ISC_STATUS* vector : {lookalike, firebird, empty}) {
    const ISC_STATUS* cursor = vector;
    MarkedBuffer buffer;
    EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, &cursor).has_value());
    EXPECT_EQ(cursor, vector);
    EXPECT_EQ(buffer.FirstWrittenFrom(0), sizeof buffer.bytes);
  }
  const ISC_STATUS* none = nullptr;
  MarkedBuffer buffer;
  EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, &none).has_value());
  EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, nullptr).has_value());
}

}  // namespace
