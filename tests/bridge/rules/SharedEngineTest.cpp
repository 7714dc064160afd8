// The bridge's configuration root: the firebird.conf that shares the embedded engine, and the
// root that the library would read without the bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "clientlib/bridge/rules/SharedEngine.h"

namespace {

// ---- The configuration text ---------------------------------------------------------------

TEST(SharedEngineConfiguration, IncludesTheOwnFileFirstSoThatItsSettingsStand) {
  const std::string text =
      bridge::SharedEngineConfiguration(std::string("/etc/firebird/3.0/firebird.conf"));
  const auto include = text.find("\ninclude /etc/firebird/3.0/firebird.conf\n");
  const auto mode = text.find("\nServerMode = SuperClassic\n");
  ASSERT_NE(include, std::string::npos) << text;
  ASSERT_NE(mode, std::string::npos) << text;
  // The library keeps the first value a name is given: a ServerMode of the user's own
  // stands, and the bridge's fills in only when there is none.
  EXPECT_LT(include, mode) << text;
  // Nothing else is set: an attach to a server reads only the included file's settings.
  std::vector<std::string> settings;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && line.front() != '#') {
      settings.push_back(line);
    }
    start = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_EQ(settings, (std::vector<std::string>{"include /etc/firebird/3.0/firebird.conf",
                                                "ServerMode = SuperClassic"}));
}

TEST(SharedEngineConfiguration, IncludesNothingWhenThereIsNoOwnFile) {
  const std::string text = bridge::SharedEngineConfiguration(std::nullopt);
  EXPECT_EQ(text.find("include"), std::string::npos) << text;
  EXPECT_NE(text.find("\nServerMode = SuperClassic\n"), std::string::npos) << text;
}

TEST(SharedEngineConfiguration, RefusesANameWithALineBreak) {
  for (const char* name : {"/a\nServerMode = Super", "/a\rb"}) {
    EXPECT_THROW(bridge::SharedEngineConfiguration(std::string(name)), std::invalid_argument)
        << name;
  }
}

// ---- The plugins' settings ----------------------------------------------------------------

const std::string Plugins = "/usr/lib/x86_64-linux-gnu/firebird/4.0/plugins";

TEST(SharedPluginsConfiguration, NamesEachModuleOfTheFolderByItsRealPath) {
  const std::string text = bridge::SharedPluginsConfiguration(
      std::nullopt, Plugins, {"libEngine13.so", "libChaCha.so", "fbintl.conf", "libx.so.1"});
  EXPECT_NE(text.find("\nPlugin = Engine13 {\n\tModule = " + Plugins + "/libEngine13.so\n}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nPlugin = ChaCha {\n\tModule = " + Plugins + "/libChaCha.so\n}\n"),
            std::string::npos)
      << text;
  // Only lib<Name>.so files are plugin modules.
  EXPECT_EQ(text.find("fbintl"), std::string::npos) << text;
  EXPECT_EQ(text.find("libx.so.1"), std::string::npos) << text;
}

TEST(SharedPluginsConfiguration, KeepsTheOwnEntriesFirstWithTheFolderFilledIn) {
  const std::string own =
      "Plugin = ChaCha64 {\n\tModule = $(dir_plugins)/ChaCha\n}\n"
      "Config = UDR_config {\n\tpath = $(dir_plugins)/udr\n}";
  const std::string text = bridge::SharedPluginsConfiguration(own, Plugins, {"libChaCha.so"});
  // Nothing is left to be found through the bridge's root.
  EXPECT_EQ(text.find("$(dir_plugins)"), std::string::npos) << text;
  const auto ownEntry = text.find("\nPlugin = ChaCha64 {\n\tModule = " + Plugins + "/ChaCha\n}\n");
  const auto udr = text.find("\tpath = " + Plugins + "/udr\n}\n");
  const auto added = text.find("\nPlugin = ChaCha {\n");
  ASSERT_NE(ownEntry, std::string::npos) << text;
  ASSERT_NE(udr, std::string::npos) << text;
  ASSERT_NE(added, std::string::npos) << text;
  // The library takes the first entry a plugin is given: the own file's stand.
  EXPECT_LT(udr, added) << text;
}

TEST(SharedPluginsConfiguration, GivesNoEntryToANameThatCouldChangeTheFile) {
  const std::string text = bridge::SharedPluginsConfiguration(
      std::nullopt, Plugins,
      {"libA {.so", "lib}.so", "libA\nPlugin = B.so", "lib.so", "libOk_2.so"});
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 1) << text;
  EXPECT_NE(text.find("Plugin = Ok_2 {"), std::string::npos) << text;
}

TEST(SharedPluginsConfiguration, RefusesAFolderThatTheFileCouldNotCarry) {
  for (const char* folder : {"/a\nPlugin = B", "/a\rb", "/a{b", "/a}b"}) {
    EXPECT_THROW(bridge::SharedPluginsConfiguration(std::nullopt, folder, {"libA.so"}),
                 std::invalid_argument)
        << folder;
  }
}

// ---- The library's own root ---------------------------------------------------------------

struct RootCase {
  const char* label;
  const char* firebird;                     // FIREBIRD, or null when unset
  std::string library;                      // the loaded library's file
  std::vector<std::string> versions;        // the folders in <library folder>/firebird
  std::set<std::string> withConfiguration;  // the roots that hold a firebird.conf
  std::optional<std::string> root;
};

void PrintTo(const RootCase& c, std::ostream* out) { *out << c.label; }

class OwnRoots : public testing::TestWithParam<RootCase> {};

TEST_P(OwnRoots, AreFirebirdElseTheVersionFolderBesideTheLibrary) {
  const RootCase& c = GetParam();
  const auto holds = [&c](const std::string& root) { return c.withConfiguration.count(root) > 0; };
  EXPECT_EQ(bridge::OwnConfigurationRoot(c.firebird, c.library, c.versions, holds), c.root);
}

const std::string Lib = "/usr/lib/x86_64-linux-gnu/libfbclient.so.3.0.11";
const std::string Debian = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

INSTANTIATE_TEST_SUITE_P(
    Table, OwnRoots,
    testing::Values(RootCase{"FIREBIRD set", "/home/u/fb", Lib, {"3.0"}, {Debian}, "/home/u/fb"},
                    RootCase{"FIREBIRD empty", "", Lib, {"3.0"}, {Debian}, Debian},
                    RootCase{"Debian's layout", nullptr, Lib, {"3.0"}, {Debian}, Debian},
                    RootCase{"the first folder that holds a firebird.conf",
                             nullptr,
                             Lib,
                             {"2.5", "3.0"},
                             {Debian},
                             Debian},
                    RootCase{"no folder holds one", nullptr, Lib, {"3.0"}, {}, std::nullopt},
                    RootCase{"a library with no folder",
                             nullptr,
                             "libfbclient.so.2",
                             {"3.0"},
                             {"/firebird/3.0", "firebird/3.0"},
                             std::nullopt}));

// ---- The claim of a file for a lock folder ------------------------------------------------

class Claims : public testing::TestWithParam<std::uint64_t> {};

TEST_P(Claims, OwnOneByteAndLeaveTheRestOfTheRangeAroundIt) {
  const bridge::Claim claim = bridge::ClaimFor(GetParam());
  EXPECT_EQ(claim.Own.Length, 1u);
  // Before, the own byte and After follow each other and make up the whole range, so that a
  // claim of any other folder falls in Before or After.
  EXPECT_EQ(claim.Before.Start, bridge::ClaimRangeStart);
  EXPECT_EQ(claim.Before.Start + claim.Before.Length, claim.Own.Start);
  EXPECT_EQ(claim.Own.Start + 1, claim.After.Start);
  EXPECT_EQ(claim.After.Start + claim.After.Length,
            bridge::ClaimRangeStart + bridge::ClaimRangeLength);
  const bridge::Claim other = bridge::ClaimFor(GetParam() + 1);
  EXPECT_NE(other.Own.Start, claim.Own.Start);
}

INSTANTIATE_TEST_SUITE_P(Table, Claims,
                         testing::Values(std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{12345},
                                         bridge::ClaimRangeLength - 1, bridge::ClaimRangeLength,
                                         ~std::uint64_t{0} - 1));

}  // namespace
