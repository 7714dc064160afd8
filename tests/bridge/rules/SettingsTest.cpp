// The bridge's settings file: texts that parse, texts with an error, the timeout, and the files
// that are read as settings or as a library.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

#include "clientlib/bridge/rules/Settings.h"
#include "tests/bridge/rules/RulesTestText.h"

namespace {

using bridge::Settings;
using bridge::SettingsError;
using rulestest::Bytes;
using rulestest::Drive;
using rulestest::Visible;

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
        GoodSettings{"# client = not this\nd: = /a # = not this either\n", "", 'd', "/a"},
        GoodSettings{"\xEF\xBB\xBF"
                     "client = libfbclient.so.2\r\n",
                     "libfbclient.so.2", 0, ""},
        GoodSettings{"\xEF\xBB\xBF", "", 0, ""},
        GoodSettings{"timeout = 5\nd: = /srv\n", "", 'd', "/srv"}));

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
    " is not a setting: write a drive letter such as \"d:\", \"client\", \"timeout\" or "
    "\"statement_timeout\".";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsWithAnError,
    testing::Values(
        BadSettings{"d = /x\n", 1, "\"d\"" + NotADrive},
        BadSettings{"dd: = /x\n", 1, "\"dd:\"" + NotADrive},
        BadSettings{"1: = /x\n", 1, "\"1:\"" + NotADrive},
        BadSettings{"= /x\n", 1, "\"\"" + NotADrive},
        BadSettings{"\n# fine\n  no equals here  \n", 3,
                    "\"no equals here\" is not a setting: write \"<letter>: = <folder or "
                    "server>\", \"client = <library>\", \"timeout = <seconds>\" or "
                    "\"statement_timeout = <seconds>\"."},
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
                    "The line holds a control character (byte 0x00)."},
        // A byte-order mark is skipped only at the very start of the file.
        BadSettings{"d: = /a\n\xEF\xBB\xBF"
                    "client = x\n",
                    2,
                    "\"\xEF\xBB\xBF"
                    "client\" is not a setting: write a drive letter such as "
                    "\"d:\", \"client\", \"timeout\" or \"statement_timeout\"."},
        BadSettings{"timeout =\n", 1,
                    "The timeout \"\" is not a whole number of seconds from 0 to 86400."},
        BadSettings{"timeout = -1\n", 1,
                    "The timeout \"-1\" is not a whole number of seconds from 0 to 86400."},
        BadSettings{"timeout = 1.5\n", 1,
                    "The timeout \"1.5\" is not a whole number of seconds from 0 to 86400."},
        BadSettings{"timeout = 86401\n", 1,
                    "The timeout \"86401\" is not a whole number of seconds from 0 to 86400."},
        BadSettings{"timeout = 99999999999\n", 1,
                    "The timeout \"99999999999\" is not a whole number of seconds from 0 to "
                    "86400."},
        BadSettings{"TIMEOUT = 3\n\ntimeout = 4\n", 3,
                    "The timeout is set twice, first on line 1."},
        BadSettings{"statement_timeout = 5\nStatement_Timeout = 6\n", 2,
                    "The statement timeout is set twice, first on line 1."},
        BadSettings{"statement_timeout = 86401\n", 1,
                    "The statement timeout \"86401\" is not a whole number of seconds from 0 to "
                    "86400."},
        BadSettings{"statement timeout = 5\n", 1, "\"statement timeout\"" + NotADrive}));

// ---- The timeout -----------------------------------------------------------------------------

struct TimeoutCase {
  std::string text;
  unsigned seconds;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << '"' << Visible(c.text) << '"'; }

class Timeouts : public testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeouts, AreTheSettingOrThirtySeconds) {
  const auto parsed = bridge::ParseSettings(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << Visible(GetParam().text);
  EXPECT_EQ(bridge::TimeoutOf(std::get<Settings>(parsed)), GetParam().seconds)
      << Visible(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, Timeouts,
                         testing::Values(TimeoutCase{"", 30}, TimeoutCase{"d: = /srv\n", 30},
                                         TimeoutCase{"timeout = 2\n", 2},
                                         TimeoutCase{"  Timeout=0 # no limit\n", 0},
                                         TimeoutCase{"timeout = 007\r\n", 7},
                                         TimeoutCase{"timeout = 86400\n", 86400},
                                         TimeoutCase{"statement_timeout = 5\n", 30}));

// The statement timeout is its own setting, none by default, whatever the timeout says.
class StatementTimeouts : public testing::TestWithParam<TimeoutCase> {};

TEST_P(StatementTimeouts, AreTheirOwnSettingOrNone) {
  const auto parsed = bridge::ParseSettings(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << Visible(GetParam().text);
  EXPECT_EQ(bridge::StatementTimeoutOf(std::get<Settings>(parsed)), GetParam().seconds)
      << Visible(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, StatementTimeouts,
                         testing::Values(TimeoutCase{"", 0}, TimeoutCase{"timeout = 2\n", 0},
                                         TimeoutCase{"statement_timeout = 3\ntimeout = 1\n", 3},
                                         TimeoutCase{" STATEMENT_TIMEOUT = 86400 # a day\r\n",
                                                     86400},
                                         TimeoutCase{"statement_timeout = 0\n", 0}));

// ---- Files that are read --------------------------------------------------------------------

struct FileCase {
  bridge::FileKind kind;
  std::uintmax_t size;
  std::uintmax_t limit;
  std::string refusal;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << '"' << c.refusal << '"'; }

class Files : public testing::TestWithParam<FileCase> {};

TEST_P(Files, AreReadOnlyWhenRegularAndSmallEnough) {
  const FileCase& c = GetParam();
  EXPECT_EQ(bridge::FileRefusal(c.kind, c.size, c.limit), c.refusal)
      << "size " << c.size << ", limit " << c.limit;
}

using bridge::FileKind;
constexpr std::uintmax_t MiB = bridge::MaxSettingsBytes;

INSTANTIATE_TEST_SUITE_P(
    Table, Files,
    testing::Values(FileCase{FileKind::Regular, 0, MiB, ""},
                    FileCase{FileKind::Regular, MiB, MiB, ""},
                    FileCase{
                        FileKind::Regular, MiB + 1, MiB,
                        "Holds 1048577 bytes, more than the 1048576 a settings file may hold."},
                    FileCase{FileKind::Regular, 50 * MiB, 0, ""},
                    FileCase{FileKind::Folder, 4096, MiB, "Is a directory"},
                    FileCase{FileKind::Fifo, 0, MiB, "Is a named pipe (FIFO), not a regular file."},
                    FileCase{FileKind::Device, 0, 0, "Is a device, not a regular file."},
                    FileCase{FileKind::Socket, 0, MiB, "Is a socket, not a regular file."},
                    FileCase{FileKind::Other, 0, MiB, "Is not a regular file."}));

}  // namespace
