// A bridge built for an installed copy, with the embedded engine: its settings looked for in the
// user's config folder, and the fixed path at the default place of drive d: in the user's data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;

// The bridge loaded by its bare name from its own folder, with XDG_CONFIG_HOME and
// XDG_DATA_HOME pointing into a temporary folder before its first call reads them.
class InstalledLayout : public testing::Test {
 protected:
  static void SetUpTestSuite() { ibprocs::LoadClientLibrary(); }

  void SetUp() override {
    ASSERT_TRUE(BridgeIsLoaded(folder_));
    ASSERT_FALSE(std::filesystem::exists(folder_ + "/gds32.conf"))
        << "a settings file beside the bridge would be read before the user's";
    config_ = home_.Path() + "/config";
    data_ = home_.Path() + "/data";
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_.c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_DATA_HOME", data_.c_str(), 1), 0);
    dbroutines::DatabaseHandle = 0;
  }

  void TearDown() override {
    if (dbroutines::DatabaseHandle != 0) {
      Detach(dbroutines::DatabaseHandle);
      dbroutines::DatabaseHandle = 0;
    }
  }

  TemporaryFolder home_;
  std::string folder_;
  std::string config_;
  std::string data_;
};

TEST_F(InstalledLayout, ReadsTheUsersSettingsAndKeepsDriveDInTheUsersData) {
  // The user's settings file is the one read when none lies beside the bridge: its error is
  // named with its path. A failure leaves nothing behind, so the next call reads anew.
  const std::string settings = config_ + "/ibapitest/gds32.conf";
  // One that exists but is no regular file is named, not passed over.
  std::filesystem::create_directories(settings);
  EXPECT_EQ(RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
            Lines({"The bridge gds32.dll could not read its settings file \"" + settings + "\":",
                   "Is a directory"}));
  std::filesystem::remove(settings);
  WriteFile(settings, "timeout = soon\n");
  EXPECT_EQ(RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"); }),
            Lines({"The bridge gds32.dll found an error in its settings file \"" + settings +
                       "\", on line 1:",
                   "The timeout \"soon\" is not a whole number of seconds from 0 to 86400."}));
  std::filesystem::remove(settings);

  // With no settings (XDG_CONFIG_HOME now names a file, so no settings file can lie under
  // it), the fixed path opens under the user's data, not beside the bridge.
  WriteFile(home_.Path() + "/not-a-folder", "");
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", (home_.Path() + "/not-a-folder").c_str(), 1), 0);
  const std::string database = data_ + "/ibapitest/drives/d" + FixedPathInDrive;
  std::filesystem::create_directories(std::filesystem::path(database).parent_path());
  std::filesystem::copy_file(std::string(SAMPLE_FOLDER) + DefaultDriveD + FixedPathInDrive,
                             database);
  ASSERT_NO_THROW(dbroutines::DatabaseHandle =
                      dbroutines::AttachDatabase(FixedPath, "SYSDBA", "secret"));
  EXPECT_EQ(AttachedFileName(dbroutines::DatabaseHandle), database)
      << "the installed copy's drive d: is not in XDG_DATA_HOME/ibapitest/drives/d";
}

}  // namespace
