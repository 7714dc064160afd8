// The bridge's pure rules: the settings file, drive-letter mapping, the client library's path,
// the lock folder, bounds on calls to a server, and the bridge's own status vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "clientlib/bridge/BridgeRules.h"
#include "clientlib/bridge/OwnStatus.h"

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
                    "The line holds a control character (byte 0x00)."},
        // A byte-order mark is skipped only at the very start of the file.
        BadSettings{"d: = /a\n\xEF\xBB\xBF"
                    "client = x\n",
                    2,
                    "\"\xEF\xBB\xBF"
                    "client\" is not a setting: write a drive letter such as "
                    "\"d:\", or \"client\"."},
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
                    "The timeout is set twice, first on line 1."}));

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
                                         TimeoutCase{"timeout = 86400\n", 86400}));

// ---- Mapping names --------------------------------------------------------------------------

const std::string BridgeFolder = "/opt/app/bin";
// A build tree's bridge in BridgeFolder with its settings beside it: its drives stay beside it
// whatever XDG_DATA_HOME says.
const bridge::Places BuildTree{
    BridgeFolder, bridge::DrivesFolder(false, BridgeFolder, "/home/u/data", "/home/u")};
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
  const Mapping mapping = bridge::MapDatabaseName(c.name, std::get<Settings>(parsed), BuildTree);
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
  const Mapping mapping = bridge::MapDatabaseName(
      "d:\\x.gdb", Settings{},
      bridge::Places{"/opt/a:b", bridge::DrivesFolder(false, "/opt/a:b", nullptr, nullptr)});
  EXPECT_EQ(OutcomeName(mapping.Result), "refused") << mapping.Text;
  EXPECT_EQ(mapping.Text,
            "Drive d: maps to the folder \"/opt/a:b/drives/d\", whose \":\" Firebird would read "
            "as a server name.");
}

// ---- An installed copy's places --------------------------------------------------------------

// An installed bridge in /usr/lib/ibapitest with its settings in the user's config folder.
struct InstalledNameCase {
  std::string name;
  std::string settings;
  const char* dataHome;  // XDG_DATA_HOME, or null when unset
  const char* home;
  Mapping::Outcome outcome;
  std::string text;
};

void PrintTo(const InstalledNameCase& c, std::ostream* out) {
  *out << '"' << Visible(c.name) << "\" with \"" << Visible(c.settings)
       << "\", XDG_DATA_HOME=" << (c.dataHome ? c.dataHome : "(unset)")
       << " HOME=" << (c.home ? c.home : "(unset)");
}

class InstalledNames : public testing::TestWithParam<InstalledNameCase> {};

TEST_P(InstalledNames, KeepTheDrivesInTheUsersData) {
  const InstalledNameCase& c = GetParam();
  const auto parsed = bridge::ParseSettings(c.settings);
  ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << Visible(c.settings);
  const bridge::Places places{"/home/u/.config/ibapitest",
                              bridge::DrivesFolder(true, "/usr/lib/ibapitest", c.dataHome, c.home)};
  const Mapping mapping = bridge::MapDatabaseName(c.name, std::get<Settings>(parsed), places);
  EXPECT_EQ(OutcomeName(mapping.Result), OutcomeName(c.outcome)) << mapping.Text;
  EXPECT_EQ(mapping.Text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledNames,
    testing::Values(
        InstalledNameCase{FixedPath, "", "/home/u/data", "/home/u", Mapping::Outcome::Mapped,
                          "/home/u/data/ibapitest/drives/d/InterBase Corp/InterBase/examples/"
                          "database/employee.gdb"},
        InstalledNameCase{"d:\\x.gdb", "", nullptr, "/home/u", Mapping::Outcome::Mapped,
                          "/home/u/.local/share/ibapitest/drives/d/x.gdb"},
        InstalledNameCase{"E:\\x.gdb", "", "relative/data", "/home/u/", Mapping::Outcome::Mapped,
                          "/home/u/.local/share/ibapitest/drives/e/x.gdb"},
        InstalledNameCase{"d:\\x.gdb", "d: = data\n", "/home/u/data", "/home/u",
                          Mapping::Outcome::Mapped, "/home/u/.config/ibapitest/data/x.gdb"},
        InstalledNameCase{"d:\\x.gdb", "d: = /srv/db\n", nullptr, nullptr, Mapping::Outcome::Mapped,
                          "/srv/db/x.gdb"},
        InstalledNameCase{"d:\\x.gdb", "", "", "home", Mapping::Outcome::Refused,
                          "Drive d: has no folder: the settings map no place for it, and "
                          "neither XDG_DATA_HOME nor HOME names an absolute folder for its "
                          "default one."}));

struct DrivesCase {
  bool installed;
  const char* dataHome;
  const char* home;
  std::string folder;
};

void PrintTo(const DrivesCase& c, std::ostream* out) {
  *out << (c.installed ? "installed" : "build tree")
       << ", XDG_DATA_HOME=" << (c.dataHome ? c.dataHome : "(unset)")
       << " HOME=" << (c.home ? c.home : "(unset)");
}

class DrivesFolders : public testing::TestWithParam<DrivesCase> {};

TEST_P(DrivesFolders, AreBesideABuildTreesBridgeAndInAnInstalledCopysUserData) {
  const DrivesCase& c = GetParam();
  EXPECT_EQ(bridge::DrivesFolder(c.installed, BridgeFolder, c.dataHome, c.home), c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DrivesFolders,
    testing::Values(DrivesCase{false, "/home/u/data", "/home/u", "/opt/app/bin/drives"},
                    DrivesCase{false, nullptr, nullptr, "/opt/app/bin/drives"},
                    DrivesCase{true, "/home/u/data", "/home/u", "/home/u/data/ibapitest/drives"},
                    DrivesCase{true, "/home/u/data/", nullptr, "/home/u/data/ibapitest/drives"},
                    DrivesCase{true, nullptr, "/home/u", "/home/u/.local/share/ibapitest/drives"},
                    DrivesCase{true, "", "/home/u", "/home/u/.local/share/ibapitest/drives"},
                    DrivesCase{true, "data", "/home/u", "/home/u/.local/share/ibapitest/drives"},
                    DrivesCase{true, "data", "home", ""}, DrivesCase{true, nullptr, nullptr, ""}));

// ---- Where the settings are looked for -------------------------------------------------------

struct SettingsFilesCase {
  const char* configHome;  // XDG_CONFIG_HOME, or null when unset
  const char* home;
  std::vector<std::string> files;
};

void PrintTo(const SettingsFilesCase& c, std::ostream* out) {
  *out << "XDG_CONFIG_HOME=" << (c.configHome ? c.configHome : "(unset)")
       << " HOME=" << (c.home ? c.home : "(unset)");
}

class SettingsFiles : public testing::TestWithParam<SettingsFilesCase> {};

TEST_P(SettingsFiles, AreBesideTheBridgeThenTheUsersThenTheSystems) {
  const SettingsFilesCase& c = GetParam();
  EXPECT_EQ(bridge::SettingsFiles(BridgeFolder, c.configHome, c.home), c.files);
}

const std::string Beside = "/opt/app/bin/gds32.conf";
const std::string System = "/etc/ibapitest/gds32.conf";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFiles,
    testing::Values(
        SettingsFilesCase{
            "/home/u/cfg", "/home/u", {Beside, "/home/u/cfg/ibapitest/gds32.conf", System}},
        SettingsFilesCase{
            "/home/u/cfg/", nullptr, {Beside, "/home/u/cfg/ibapitest/gds32.conf", System}},
        SettingsFilesCase{
            nullptr, "/home/u", {Beside, "/home/u/.config/ibapitest/gds32.conf", System}},
        SettingsFilesCase{"", "/home/u", {Beside, "/home/u/.config/ibapitest/gds32.conf", System}},
        SettingsFilesCase{
            "cfg", "/home/u", {Beside, "/home/u/.config/ibapitest/gds32.conf", System}},
        SettingsFilesCase{"cfg", "home", {Beside, System}},
        SettingsFilesCase{nullptr, nullptr, {Beside, System}}));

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

// ---- Servers and their bounds ---------------------------------------------------------------

struct ServerCase {
  std::string name;
  std::string server;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class Servers : public testing::TestWithParam<ServerCase> {};

TEST_P(Servers, AreTheHostPartOfTheName) {
  EXPECT_EQ(bridge::ServerOfName(GetParam().name), GetParam().server) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, Servers,
                         testing::Values(ServerCase{"/srv/db/x.fdb", ""},
                                         ServerCase{"employee", ""},
                                         ServerCase{"[::1]:/x", "[::1]"}, ServerCase{"", ""},
                                         ServerCase{"dbhost:/srv/x.fdb", "dbhost"},
                                         ServerCase{"dbhost/3051:/srv/x.fdb", "dbhost/3051"},
                                         ServerCase{"127.0.0.1/3050:employee", "127.0.0.1/3050"},
                                         ServerCase{"[::1]/3050:/x", "[::1]/3050"},
                                         ServerCase{"inet://dbhost/srv/x.fdb", "dbhost"}));

// A parameter buffer as bytes.
std::string Buffer(std::initializer_list<int> bytes) {
  std::string text;
  for (int byte : bytes) {
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

struct ConnectTimeoutCase {
  const char* name;
  std::string given;
  unsigned seconds;
  std::optional<std::string> result;
};

void PrintTo(const ConnectTimeoutCase& c, std::ostream* out) { *out << c.name; }

class ConnectTimeouts : public testing::TestWithParam<ConnectTimeoutCase> {};

TEST_P(ConnectTimeouts, AreAddedWhereTheCallerGaveNone) {
  const ConnectTimeoutCase& c = GetParam();
  const auto result = bridge::WithConnectTimeout(c.given, c.seconds);
  ASSERT_EQ(result.has_value(), c.result.has_value()) << c.name;
  if (result) {
    EXPECT_EQ(*result, *c.result) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectTimeouts,
    testing::Values(
        ConnectTimeoutCase{"empty", "", 2, Buffer({1, 57, 4, 2, 0, 0, 0})},
        ConnectTimeoutCase{"user and password", Buffer({1, 28, 2, 'S', 'Y', 29, 1, 'x'}), 300,
                           Buffer({1, 28, 2, 'S', 'Y', 29, 1, 'x', 57, 4, 0x2c, 1, 0, 0})},
        ConnectTimeoutCase{"version only", Buffer({1}), 86400,
                           Buffer({1, 57, 4, 0x80, 0x51, 1, 0})},
        ConnectTimeoutCase{"the caller's own", Buffer({1, 28, 1, 'S', 57, 4, 9, 0, 0, 0}), 2,
                           std::nullopt},
        ConnectTimeoutCase{"a length past the end", Buffer({1, 28, 9, 'S'}), 2, std::nullopt},
        ConnectTimeoutCase{"a tag without its length", Buffer({1, 28}), 2, std::nullopt},
        ConnectTimeoutCase{"another version", Buffer({2, 28, 1, 'S'}), 2, std::nullopt}));

struct LengthCase {
  long first;
  long second;
  std::string refusal;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.first << ", " << c.second; }

class Lengths : public testing::TestWithParam<LengthCase> {};

TEST_P(Lengths, AreRefusedWhenNegative) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(bridge::NegativeLengthRefusal(
                "isc_database_info", {{"item-list length", c.first}, {"buffer length", c.second}}),
            c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lengths,
    testing::Values(LengthCase{0, 0, ""}, LengthCase{1, 32767, ""},
                    LengthCase{-1, 1024,
                               "isc_database_info was given a negative item-list length (-1), "
                               "which the client library cannot take."},
                    LengthCase{1, -32768,
                               "isc_database_info was given a negative buffer length (-32768), "
                               "which the client library cannot take."},
                    LengthCase{-2, -3,
                               "isc_database_info was given a negative item-list length (-2), "
                               "which the client library cannot take."}));

// ---- Choosing the lock folder --------------------------------------------------------------

using bridge::PathFacts;
constexpr unsigned User = 1000;
constexpr unsigned Other = 1001;

PathFacts FolderOf(unsigned owner, unsigned mode) {
  return {PathFacts::Kind::Folder, owner, mode, ""};
}

// A file system of folders, files and links as the rule sees it. Folders it makes are the
// user's, mode 0700, unless the path is one that refuses.
struct FakeSystem {
  std::map<std::string, PathFacts> paths;
  std::set<std::string> refuseToMake;
  std::vector<std::string> made;

  bridge::LockFolderSystem System() {
    bridge::LockFolderSystem system;
    system.User = User;
    system.Inspect = [this](const std::string& path, bool follow) {
      const auto found = paths.find(path);
      if (found == paths.end()) {
        return PathFacts{};
      }
      // A link in the fake leads to a folder of the user's own.
      if (follow && found->second.Type == PathFacts::Kind::Link) {
        return FolderOf(User, 0700);
      }
      return found->second;
    };
    system.MakeFolder = [this](const std::string& path) -> std::string {
      if (refuseToMake.count(path) != 0) {
        return "Permission denied";
      }
      made.push_back(path);
      paths[path] = FolderOf(User, 0700);
      return {};
    };
    return system;
  }
};

struct LockChoiceCase {
  const char* name;
  std::map<std::string, PathFacts> paths;
  std::set<std::string> refuseToMake;
  std::string folder;                   // the choice, empty for none
  std::vector<std::string> passedOver;  // in order
  std::vector<std::string> made;        // in order
};

void PrintTo(const LockChoiceCase& c, std::ostream* out) { *out << c.name; }

class LockFolderChoices : public testing::TestWithParam<LockChoiceCase> {};

TEST_P(LockFolderChoices, TakeTheFirstFolderOfTheUsersOwn) {
  const LockChoiceCase& c = GetParam();
  FakeSystem fake{c.paths, c.refuseToMake, {}};
  const auto candidates =
      bridge::LockFolderCandidates("/run/user/1000", "/home/u/cache", "/home/u");
  const bridge::LockFolderChoice choice = bridge::ChooseLockFolder(candidates, fake.System());
  EXPECT_EQ(choice.Folder, c.folder) << c.name;
  EXPECT_EQ(choice.PassedOver, c.passedOver) << c.name;
  EXPECT_EQ(fake.made, c.made) << c.name;
}

const std::string Run = "/run/user/1000";
const std::string RunLock = Run + "/gds32-bridge/firebird-lock";
const std::string Cache = "/home/u/cache";
const std::string CacheLock = Cache + "/gds32-bridge/firebird-lock";
const std::string HomeCache = "/home/u/.cache";
const std::string HomeLock = HomeCache + "/gds32-bridge/firebird-lock";
const PathFacts Mine = FolderOf(User, 0700);
const PathFacts Theirs = FolderOf(Other, 0700);
const PathFacts RootsShared = FolderOf(0, 0755);
const PathFacts AFile{PathFacts::Kind::Other, User, 0600, ""};
const PathFacts ALink{PathFacts::Kind::Link, User, 0777, ""};

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolderChoices,
    testing::Values(
        LockChoiceCase{"the runtime folder, made inside it",
                       {{Run, Mine}},
                       {},
                       RunLock,
                       {},
                       {Run + "/gds32-bridge", RunLock}},
        LockChoiceCase{"an existing lock folder, used as it is",
                       {{Run, Mine}, {Run + "/gds32-bridge", Mine}, {RunLock, Mine}},
                       {},
                       RunLock,
                       {},
                       {}},
        LockChoiceCase{"another user's runtime folder",
                       {{Run, Theirs}, {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + Run +
                        "\" belongs to user 1001, not to the running user 1000."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a runtime folder writable by the group",
                       {{Run, FolderOf(User, 0770)}, {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + Run + "\" is open to other users (mode 0770)."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{
            "a lock folder that others may read",
            {{Run, Mine},
             {Run + "/gds32-bridge", Mine},
             {RunLock, FolderOf(User, 0750)},
             {Cache, Mine}},
            {},
            CacheLock,
            {"\"" + RunLock + "\": \"" + RunLock + "\" is open to other users (mode 0750)."},
            {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a world-writable lock folder of another user",
                       {{Run, Mine},
                        {Run + "/gds32-bridge", Mine},
                        {RunLock, FolderOf(Other, 0777)},
                        {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + RunLock +
                        "\" belongs to user 1001, not to the running user 1000."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a file in the place of the bridge's folder",
                       {{Run, Mine}, {Run + "/gds32-bridge", AFile}, {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + Run + "/gds32-bridge\" is not a folder."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{
            "a link in the place of the lock folder",
            {{Run, Mine}, {Run + "/gds32-bridge", Mine}, {RunLock, ALink}, {Cache, Mine}},
            {},
            CacheLock,
            {"\"" + RunLock + "\": \"" + RunLock + "\" is a symbolic link, not a folder."},
            {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a runtime folder that is a link to the user's own",
                       {{Run, ALink}},
                       {},
                       RunLock,
                       {},
                       {Run + "/gds32-bridge", RunLock}},
        LockChoiceCase{
            "missing bases, made inside the user's home",
            {{"/run", RootsShared}, {"/home/u", Mine}},
            {},
            CacheLock,
            {"\"" + RunLock + "\": \"/run\" belongs to user 0, not to the running user 1000."},
            {Cache, Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{
            "a folder that cannot be made",
            {{Run, Mine}, {Cache, Mine}, {HomeCache, Mine}},
            {Run + "/gds32-bridge", CacheLock},
            HomeLock,
            {"\"" + RunLock + "\": \"" + Run +
                 "/gds32-bridge\" could not be made: Permission denied.",
             "\"" + CacheLock + "\": \"" + CacheLock + "\" could not be made: Permission denied."},
            {Cache + "/gds32-bridge", HomeCache + "/gds32-bridge", HomeLock}},
        LockChoiceCase{
            "none usable",
            {{Run, Theirs}, {Cache, FolderOf(User, 0777)}, {"/home/u", Mine}, {HomeCache, AFile}},
            {},
            "",
            {"\"" + RunLock + "\": \"" + Run +
                 "\" belongs to user 1001, not to the running user 1000.",
             "\"" + CacheLock + "\": \"" + Cache + "\" is open to other users (mode 0777).",
             "\"" + HomeLock + "\": \"" + HomeCache + "\" is not a folder."},
            {}}));

TEST(LockFolderChoices, WithNoCandidateSayWhy) {
  FakeSystem fake;
  const bridge::LockFolderChoice choice = bridge::ChooseLockFolder(
      bridge::LockFolderCandidates(nullptr, "relative", ""), fake.System());
  EXPECT_EQ(choice.Folder, "");
  EXPECT_EQ(choice.PassedOver, std::vector<std::string>{"XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME "
                                                        "name no absolute folder."});
}

TEST(LockFolderCandidates, ComeInOrderEachOnce) {
  const auto candidates = bridge::LockFolderCandidates("/run/user/7/", "/home/u/.cache", "/home/u");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].Folder, "/run/user/7/gds32-bridge/firebird-lock");
  EXPECT_EQ(candidates[0].Base, "/run/user/7");
  EXPECT_EQ(candidates[1].Folder, "/home/u/.cache/gds32-bridge/firebird-lock");
}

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

// A vector as the client library fills it on a helper thread whose buffers go when it ends:
// every text it points at must outlive them, and nothing else may change.
TEST(OwnStatus, KeepsTheLibrarysTextsAfterItsBuffersAreGone) {
  char texts[] =
      "unavailable database\0host\0"
      "08001\0counted bytes";
  const auto at = [&texts](std::size_t offset) {
    return reinterpret_cast<ISC_STATUS>(texts + offset);
  };
  // An error with a string, a number and a counted string, a warning with an interpreted
  // text, and the SQLSTATE; the words after the end are the caller's and stay.
  ISC_STATUS status[StatusVectorLength] = {1,      335544375, 2,  at(0),     4,  42,     3,
                                           7,      at(32),    18, 335544382, 5,  at(21), 19,
                                           at(26), 0,         -7, -7,        -7, -7};
  ISC_STATUS before[StatusVectorLength];
  std::memcpy(before, status, sizeof status);
  bridge::KeepStatusTexts(status);
  std::memset(texts, '#', sizeof texts);
  for (int word : {0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 13, 15, 16, 17, 18, 19}) {
    EXPECT_EQ(status[word], before[word]) << "word " << word << " changed";
  }
  const auto text = [&status](int word) { return reinterpret_cast<const char*>(status[word]); };
  EXPECT_STREQ(text(3), "unavailable database");
  EXPECT_EQ(std::string(text(8), 7), "counted");
  EXPECT_STREQ(text(12), "host");
  EXPECT_STREQ(text(14), "08001");
}

TEST(OwnStatus, KeepsNothingPastTheTwentyWords) {
  char texts[] = "at the edge";
  // A counted string, numbers, then a string argument whose text would be the 21st word,
  // which is not the vector's: it is left as it is.
  ISC_STATUS status[StatusVectorLength + 1] = {3, 2, reinterpret_cast<ISC_STATUS>(texts)};
  for (int word = 3; word < StatusVectorLength - 1; word += 2) {
    status[word] = 4;
    status[word + 1] = word;
  }
  status[StatusVectorLength - 1] = 2;
  status[StatusVectorLength] = reinterpret_cast<ISC_STATUS>(texts);
  bridge::KeepStatusTexts(status);
  EXPECT_NE(status[2], reinterpret_cast<ISC_STATUS>(texts)) << "the counted string was not kept";
  EXPECT_EQ(status[StatusVectorLength], reinterpret_cast<ISC_STATUS>(texts));
  bridge::KeepStatusTexts(nullptr);
}

}  // namespace
