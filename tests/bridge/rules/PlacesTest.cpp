// Where the bridge's names lead: drive-letter names in a build tree and in an installed copy,
// the drives' default folders, the settings files looked for, and the client library's path.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "clientlib/bridge/rules/Places.h"
#include "tests/bridge/rules/RulesTestText.h"

namespace {

using bridge::Mapping;
using bridge::Settings;
using rulestest::Bytes;
using rulestest::Visible;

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

}  // namespace
