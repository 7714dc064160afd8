// The bridge with a real Firebird server: drive d: mapped to a server that the test starts on
// 127.0.0.1 and a free port, with a SYSDBA password it sets; the right password attaches and
// reads the version and site, a wrong one gets the server's refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;

class Server : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ibprocs::LoadClientLibrary();
    bridgeSettings_ = LoadedLibraryFolder() + "/gds32.conf";
    server_ = std::make_unique<SuiteServer>(std::string("/data") + FixedPathInDrive);
    password_ = server_->Password();
    database_ = server_->Database();
    if (server_->Started()) {
      remoteName_ = server_->Address() + ":" + database_;
      WriteFile(bridgeSettings_, "# The test's server.\nd: = " + server_->Address() + ":" +
                                     server_->Folder() + "/data\n");
    }
  }

  static void TearDownTestSuite() {
    server_->Stop();
    std::printf("server started in %lld ms, %s in %lld ms\n",
                static_cast<long long>(server_->StartTime().count()),
                server_->Killed() ? "ignored SIGTERM and was killed" : "stopped",
                static_cast<long long>(server_->StopTime().count()));
    std::error_code ignored;
    std::filesystem::remove(bridgeSettings_, ignored);
    server_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(server_->Started()) << "the server did not start";
    dbroutines::DatabaseHandle = 0;
  }

  static inline std::string bridgeSettings_;
  static inline std::string password_;
  static inline std::string database_;
  static inline std::string remoteName_;
  static inline std::unique_ptr<SuiteServer> server_;
};

TEST_F(Server, TheRightPasswordAttachesAndReadsVersionAndSite) {
  const DatabaseFacts bridged = ReadFacts(FixedPath, "SYSDBA", password_);
  ExpectFirebirdsOwnFacts(bridged, remoteName_, "SYSDBA", password_);
}

TEST_F(Server, AWrongPasswordGetsTheServersRefusal) {
  EXPECT_EQ(RaisedMessage([] { dbroutines::AttachDatabase(FixedPath, "SYSDBA", NewPassword()); }),
            "Your user name and password are not defined. Ask your database administrator to set "
            "up a Firebird login.");
}

}  // namespace
