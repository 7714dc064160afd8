// firebird.conf texts read as the library reads them, includes where they stand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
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

TEST(ClientSettings, ReadsConfigTextAsTheLibraryDoes) {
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
  EXPECT_EQ(auth->Line, 2);
  EXPECT_EQ(FindSetting(entries, "WIRECRYPT")->Value, "Disabled");
  EXPECT_EQ(FindSetting(entries, "Providers")->Value, "Remote");
  EXPECT_FALSE(FindSetting(entries, "no equals sign here"));
  EXPECT_TRUE(SettingHas(DefaultAuthClient, "legacy_auth"));
  EXPECT_FALSE(SettingHas("Srp256, Srp", "Legacy_Auth"));
  EXPECT_EQ(SettingItems("Remote,Engine12 ; Loopback").size(), 3u);
}

TEST(ClientSettings, FollowsIncludesWhereTheyStandAndNamesTheFileASettingBelongsIn) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("client-settings-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder;
  std::filesystem::create_directories(folder / "own" / "more");
  const auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  // The library's own file includes a second one by a relative name; a bridge's root only
  // includes the own file and adds a server-side setting.
  write(folder / "own" / "firebird.conf",
        "WireCrypt = Required\ninclude more/extra.conf\nAuthClient = Srp\n");
  write(folder / "own" / "more" / "extra.conf", "AuthClient = Legacy_Auth\nProviders = Remote\n");
  write(folder / "firebird.conf", "# a bridge's\ninclude " +
                                      (folder / "own" / "firebird.conf").string() +
                                      "\nServerMode = SuperClassic\n");
  // A file that includes itself ends at the bound, not in a loop.
  write(folder / "loop.conf", "include loop.conf\nWireCrypt = Disabled\n");

  const ConfigFileRead bridge = ReadConfigFile((folder / "firebird.conf").string());
  EXPECT_TRUE(bridge.Exists);
  EXPECT_EQ(bridge.SettingsFile, (folder / "own" / "firebird.conf").string());
  const auto auth = FindSetting(bridge.Entries, "AuthClient");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->Value, "Legacy_Auth") << "the included line comes before the later one";
  EXPECT_EQ(auth->File, (folder / "own" / "more" / "extra.conf").string());
  EXPECT_EQ(auth->Line, 1);
  EXPECT_EQ(FindSetting(bridge.Entries, "WireCrypt")->Value, "Required");

  const ConfigFileRead own = ReadConfigFile((folder / "own" / "firebird.conf").string());
  EXPECT_EQ(own.SettingsFile, (folder / "own" / "firebird.conf").string());
  const ConfigFileRead loop = ReadConfigFile((folder / "loop.conf").string());
  EXPECT_EQ(FindSetting(loop.Entries, "WireCrypt")->Value, "Disabled");
  EXPECT_FALSE(ReadConfigFile((folder / "none.conf").string()).Exists);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace check::diagnosis
