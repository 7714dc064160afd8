// The client settings that the diagnosis gathers, against real configuration roots: FIREBIRD's,
// the library's own, a lock folder nobody may write, a password from the environment.
#include "tests/check/diagnosis/RealDiagnosisHelpers.h"

namespace check::diagnosis {
namespace {

class ClientConfiguration : public testing::Test {};

TEST_F(ClientConfiguration, AFirebirdRootsFileGivesTheSettingsInEffect) {
  TemporaryFolder root;
  WriteFile(root.Path() + "/firebird.conf",
            "# the client's own\nAuthClient = Legacy_Auth\nWireCrypt = Disabled\n");
  ClientSettingsInput input;
  input.FirebirdVariable = root.Path();
  input.FirebirdLockVariable = root.Path() + "/lock";
  input.IscUser = "ANN";
  input.IscPasswordSet = true;
  input.LockFolderParent = "/tmp";
  input.Uid = CurrentUserId();
  input.LibraryPath = FIREBIRD_CLIENT_LIBRARY;  // whose release gives the defaults
  const auto settings = GatherClientSettings(input);
  EXPECT_EQ(settings.Source, RootSource::FirebirdVariable);
  EXPECT_EQ(settings.ConfigFile, root.Path() + "/firebird.conf");
  EXPECT_TRUE(settings.ConfigFileExists);
  EXPECT_EQ(settings.AuthClient.Value, "Legacy_Auth");
  EXPECT_TRUE(settings.AuthClient.FromFile);
  EXPECT_EQ(settings.AuthClient.Line, 2);
  EXPECT_EQ(settings.WireCrypt.Value, "Disabled");
  EXPECT_EQ(settings.Providers.Value, DefaultProviders);
  EXPECT_FALSE(settings.Providers.FromFile);
  // A lock folder not made yet, in a folder this user may write: the library makes it.
  EXPECT_FALSE(settings.LockFolder.Facts.Exists);
  EXPECT_TRUE(settings.LockFolder.Usable);
  EXPECT_EQ(settings.IscUser.value_or(""), "ANN");
  EXPECT_TRUE(settings.IscPasswordSet);
}

TEST_F(ClientConfiguration, WithoutFirebirdTheLibrarysOwnRootIsFound) {
  ClientSettingsInput input;
  input.LibraryPath = FIREBIRD_CLIENT_LIBRARY;
  input.LockFolderParent = "/tmp";
  const auto settings = GatherClientSettings(input);
  // Measured with strace: Debian's libfbclient opens
  // /usr/lib/<arch>/firebird/3.0/firebird.conf, a link to /etc/firebird/3.0/firebird.conf.
  ASSERT_TRUE(settings.Root) << settings.HowFound;
  EXPECT_EQ(settings.Source, RootSource::PackageLayout) << settings.HowFound;
  EXPECT_EQ(std::filesystem::path(*settings.Root).filename(), "3.0");
  EXPECT_EQ(std::filesystem::path(*settings.Root).parent_path().filename(), "firebird");
  EXPECT_TRUE(settings.ConfigFileExists);
  EXPECT_EQ(settings.AuthClient.Value, DefaultAuthClient);
  EXPECT_EQ(settings.WireCrypt.Value, DefaultWireCrypt);
  std::printf("measured: %s\n", settings.HowFound.c_str());
}

TEST_F(ClientConfiguration, ALockFolderNobodyMayNotWrite) {
  if (CurrentUserId() != 0) {
    GTEST_SKIP() << "needs root to ask for another user's rights on root's folder";
  }
  TemporaryFolder parent;
  const std::string lock = parent.Path() + "/lock";
  std::filesystem::create_directory(lock);
  std::filesystem::permissions(
      parent.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::permissions(lock, std::filesystem::perms::owner_all);
  ClientSettingsInput input;
  input.FirebirdLockVariable = lock;
  input.LockFolderParent = "/tmp";
  input.Uid = 65534;
  const auto forNobody = GatherClientSettings(input);
  EXPECT_TRUE(forNobody.LockFolder.FromVariable);
  EXPECT_TRUE(forNobody.LockFolder.Facts.IsFolder);
  EXPECT_EQ(forNobody.LockFolder.Facts.Mode, 0700u);
  EXPECT_FALSE(forNobody.LockFolder.Usable);
  input.Uid = 0;
  EXPECT_TRUE(GatherClientSettings(input).LockFolder.Usable);
}

TEST_F(ClientConfiguration, ThePasswordFromTheEnvironmentIsOnlySeenAsSet) {
  const std::string secret = "pw-" + NewPassword();
  setenv("ISC_PASSWORD", secret.c_str(), 1);
  const auto input = ReadSettingsEnvironment();
  unsetenv("ISC_PASSWORD");
  EXPECT_TRUE(input.IscPasswordSet);
  const auto settings = GatherClientSettings(input);
  EXPECT_TRUE(settings.IscPasswordSet);
  for (const std::string& text : {settings.HowFound, settings.IscUser.value_or(""),
                                  settings.ConfigFile, settings.LockFolder.Path}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
  }
}

// The real cases: each attach is made by Firebird's own library with the client settings of a
// root of its own; the facts are gathered as the diagnosis will gather them, and the causes
// named from the real codes.

}  // namespace
}  // namespace check::diagnosis
