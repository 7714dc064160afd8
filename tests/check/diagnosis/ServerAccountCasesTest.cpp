// Real failures of a server that runs as nobody, as a packaged server runs as its own account:
// a database and a security database that its account may not read, and a server that is
// refused a file that this process, in a mount namespace of its own, does not see at all.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "interface/ClientCodes.h"
#include "tests/check/diagnosis/ProgramCase.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace check::diagnosis {
namespace {

using namespace enginetest;
namespace cc = client_codes;

constexpr int Nobody = 65534;

// A copy of `from` at `to`, owned by root and readable by root alone.
void LockedCopy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(chown(to.c_str(), 0, 0), 0);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

class ServerAccount : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (getuid() != 0) {
      return;
    }
    folder_ = std::make_unique<TemporaryFolder>();
    password_ = NewPassword();
    // nobody searches the test's folder to reach its own.
    std::filesystem::permissions(folder_->Path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const std::string server = folder_->Path() + "/server";
    std::filesystem::create_directories(server + "/root");
    WriteFile(server + "/root/databases.conf", "locked = " + server + "/data/locked.fdb\n");
    ServerSetup setup;
    setup.RunAsUid = Nobody;
    setup.RunAsGid = Nobody;
    server_ = std::make_unique<FirebirdServer>();
    started_ = server_->Start(server, password_, server + "/data/db.fdb", setup);
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }
  void SetUp() override {
    if (getuid() != 0) {
      GTEST_SKIP() << "needs root, to run the server as nobody and give files to root alone";
    }
    ASSERT_TRUE(started_) << "the test server did not start as nobody";
  }

  static std::string Server() { return folder_->Path() + "/server"; }
  static std::string Remote(const FirebirdServer& server, const std::string& path) {
    return "127.0.0.1/" + std::to_string(server.Port()) + ":" + path;
  }
  static CaseClient Client(const std::string& name) {
    return CaseClient(folder_->Path(), name, password_);
  }

  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::unique_ptr<FirebirdServer> server_;
  static inline std::string password_;
  static inline bool started_ = false;
};

TEST_F(ServerAccount, AFileTheServersAccountMayNotReadIsNamedSo) {
  LockedCopy(Server() + "/data/db.fdb", Server() + "/data/locked.fdb");
  const std::string hidden = Server() + "/hidden";
  std::filesystem::create_directories(hidden);
  ASSERT_EQ(chown(hidden.c_str(), Nobody, Nobody), 0);
  LockedCopy(Server() + "/data/db.fdb", hidden + "/locked.fdb");
  std::vector<ProgramCase> cases = {
      {"an alias the server defines, whose file its account may not read",
       Remote(*server_, "locked"),
       "SYSDBA",
       "",
       {cc::isc_io_error, cc::isc_io_open_err},
       {"database_permission"},
       {"alias_unknown", "database_missing"},
       4,
       {"read and write rights"}},
      {"a path whose file the server's account may not read",
       Remote(*server_, Server() + "/data/locked.fdb"),
       "SYSDBA",
       "",
       {cc::isc_io_error, cc::isc_io_open_err},
       {"database_permission"},
       {"alias_unknown", "database_missing"},
       4,
       {"read and write rights"}},
      {"Permission denied on the server, no file at that path here",
       Remote(*server_, hidden + "/locked.fdb"),
       "SYSDBA",
       "",
       {cc::isc_io_error, cc::isc_io_open_err},
       {"database_permission"},
       {"alias_unknown", "database_missing"},
       4,
       {"read and write rights"}},
  };
  // This process and the library's own attach see an empty folder over `hidden`.
  cases[2].Wrapper = {"/usr/bin/unshare",
                      "-m",
                      "/bin/sh",
                      "-c",
                      "mount -t tmpfs tmpfs \"$1\" && shift && exec \"$@\"",
                      "sh",
                      hidden};
  for (const ProgramCase& c : cases) {
    const json report = ExpectCase(c, Client("account-" + std::to_string(&c - cases.data())));
    ASSERT_FALSE(report["diagnosis"].empty());
    EXPECT_EQ(report["diagnosis"][0]["facts"].value("opener_says", ""), "Permission denied")
        << report["diagnosis"][0].dump();
    if (!c.Wrapper.empty()) {
      EXPECT_NE(
          report["diagnosis"][0]["facts"].value("this_machine", "").find("no file at this path"),
          std::string::npos)
          << report["diagnosis"][0].dump();
    }
  }
}

// A server whose security database its account may not read: no login can be checked.
TEST_F(ServerAccount, ASecurityDatabaseTheServersAccountMayNotReadFailsEveryLogin) {
  const std::string folder = folder_->Path() + "/locked-security";
  std::filesystem::create_directories(folder);
  ServerSetup setup;
  setup.RunAsUid = Nobody;
  setup.RunAsGid = Nobody;
  FirebirdServer server;
  ASSERT_TRUE(server.Start(folder, password_, folder + "/data/db.fdb", setup));
  // Before any login opens it.
  ASSERT_EQ(chown((folder + "/root/security.fdb").c_str(), 0, 0), 0);
  std::filesystem::permissions(
      folder + "/root/security.fdb",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const ProgramCase c{"a security database the server's account may not read",
                      Remote(server, folder + "/data/db.fdb"),
                      "SYSDBA",
                      "",
                      {cc::isc_login_error},
                      {"login_check_failed"},
                      {"auth_plugin_mismatch", "login_rejected"},
                      4,
                      {"may read and write it"}};
  const json report = ExpectCase(c, Client("locked-security"));
  EXPECT_EQ(report["retries"], json::array()) << "the client lacks no plugin";
}

}  // namespace
}  // namespace check::diagnosis
