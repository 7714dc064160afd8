// The bridge under faults of its peers: a server that stops answering (its process stopped
// with SIGSTOP), before an attach and after one (an information call, a transaction start, a
// statement), with a timeout of 2 seconds; and the lock-folder
// program with candidate folders that belong to another user, are open to others, or are
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/bridge/EngineSupport.h"
#include "tests/bridge/FirebirdServer.h"

namespace {

using namespace enginetest;

constexpr int TimeoutSeconds = 2;

// A server that answers nothing while the test holds it stopped, and the bridge's drive d: on
// it with a timeout of 2 seconds.
class ServerTimeout : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ibprocs::LoadClientLibrary();
    bridgeSettings_ = LoadedLibraryFolder() + "/gds32.conf";
    folder_ = std::make_unique<TemporaryFolder>();
    password_ = NewPassword();
    server_ = std::make_unique<FirebirdServer>();
    started_ = server_->Start(folder_->Path(), password_, folder_->Path() + "/data/x.fdb");
    if (started_) {
      serverText_ = "127.0.0.1/" + std::to_string(server_->Port());
      WriteFile(bridgeSettings_, "timeout = " + std::to_string(TimeoutSeconds) +
                                     "\nd: = " + serverText_ + ":" + folder_->Path() + "/data\n");
    }
  }

  static void TearDownTestSuite() {
    server_->Stop();
    std::error_code ignored;
    std::filesystem::remove(bridgeSettings_, ignored);
    server_.reset();
    folder_.reset();
  }

  void SetUp() override { ASSERT_TRUE(started_) << "the server did not start"; }

  void TearDown() override { server_->Resume(); }

  static isc_db_handle Attach() {
    return dbroutines::AttachDatabase("d:\\x.fdb", "SYSDBA", password_);
  }

  // The bridge's text for a call that the timeout ended.
  static std::string TimedOutText() {
    return Lines({"The server \"" + serverText_ + "\" did not answer within " +
                      std::to_string(TimeoutSeconds) + " seconds; the connection was closed.",
                  "The time limit is the \"timeout =\" setting of \"" + bridgeSettings_ +
                      "\" (0 for none)."});
  }

  // Runs `action`, which must raise, and expects the timeout's text within a few seconds of
  // the limit (without the bridge's bound, the call would hang until the client's own 180
  // seconds, or for ever).
  template <typename Action>
  static void ExpectTimedOut(Action action) {
    const auto started = std::chrono::steady_clock::now();
    const std::string message = RaisedMessage(action);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_EQ(message, TimedOutText());
    EXPECT_GE(waited.count(), TimeoutSeconds * 1000 - 500) << "ended before the time limit";
    EXPECT_LT(waited.count(), TimeoutSeconds * 1000 + 5000) << "ended long after the time limit";
  }

  static inline std::string bridgeSettings_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string password_;
  static inline std::string serverText_;
  static inline std::unique_ptr<FirebirdServer> server_;
  static inline bool started_ = false;
};

TEST_F(ServerTimeout, AnInformationCallOnAStoppedServerEndsWithTheBridgesText) {
  ASSERT_NO_THROW(dbroutines::DatabaseHandle = Attach());
  EXPECT_FALSE(dbroutines::GetDatabaseVersion().empty());
  server_->Pause();
  ExpectTimedOut([] { dbroutines::GetDatabaseVersion(); });
  server_->Resume();
  isc_db_handle again = 0;
  ASSERT_NO_THROW(again = Attach()) << "no new attach after the server went on";
  dbroutines::DatabaseHandle = again;
  EXPECT_FALSE(dbroutines::GetDatabaseVersion().empty());
  Detach(again);
}

TEST_F(ServerTimeout, ATransactionStartOnAStoppedServerEndsWithTheBridgesText) {
  ASSERT_NO_THROW(dbroutines::DatabaseHandle = Attach());
  server_->Pause();
  dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr};
  ExpectTimedOut([] { dbroutines::StartTransaction(&dbroutines::TransactionBlock); });
}

TEST_F(ServerTimeout, AStatementOnAStoppedServerEndsWithTheBridgesText) {
  ASSERT_NO_THROW(dbroutines::DatabaseHandle = Attach());
  dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr};
  isc_tr_handle transaction = 0;
  ASSERT_NO_THROW(transaction = dbroutines::StartTransaction(&dbroutines::TransactionBlock));
  server_->Pause();
  ExpectTimedOut([&transaction] {
    StatusVector status;
    const char statement[] = "CREATE TABLE BRIDGE_PROBE (X INTEGER)";
    if (ibprocs::isc_dsql_execute_immediate(status, &dbroutines::DatabaseHandle, &transaction, 0,
                                            statement, 3, nullptr) != 0) {
      dbroutines::RaiseStatusError(status);
    }
  });
}

TEST_F(ServerTimeout, AnAttachToAStoppedServerEndsWithTheBridgesText) {
  server_->Pause();
  ExpectTimedOut([] { Attach(); });
  server_->Resume();
  isc_db_handle again = 0;
  ASSERT_NO_THROW(again = Attach()) << "no attach after the server went on";
  dbroutines::DatabaseHandle = again;
  EXPECT_FALSE(dbroutines::GetDatabaseVersion().empty());
  Detach(again);
}

// ---- The lock folder --------------------------------------------------------------------

// The lock-folder program: beside this test program when it is there (as the run as an
// ordinary user copies it), else where the build puts it.
std::string LockFolderProgram() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto beside = self.parent_path() / "gds32-lock-folder";
  return !error && std::filesystem::exists(beside) ? beside.string() : LOCK_FOLDER_PROGRAM;
}

// Each test prepares candidate folders in a folder of its own and runs the program with
// XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME pointing at them.
class LockFolder : public testing::Test {
 protected:
  std::string Folder(const std::string& name, unsigned mode) {
    const std::string path = work_.Path() + "/" + name;
    std::filesystem::create_directories(path);
    chmod(path.c_str(), mode);
    return path;
  }

  // A folder that belongs to another user: one made and given away when the test runs as
  // root, else a system folder of root's.
  std::string ForeignFolder() {
    if (geteuid() != 0) {
      return "/usr";
    }
    const std::string path = Folder("foreign", 0755);
    EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0) << "could not give " << path << " to nobody";
    return path;
  }

  ProgramRun Choose(const std::string& runtime, const std::string& cache, const std::string& home) {
    return RunProgram({LockFolderProgram()},
                      {{"XDG_RUNTIME_DIR", runtime},
                       {"XDG_CACHE_HOME", cache},
                       {"HOME", home},
                       {"FIREBIRD_LOCK", ""}},
                      "", std::chrono::seconds(30));
  }

  static void ExpectPrivateFolder(const std::string& path) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path << " was not made";
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
    EXPECT_EQ(info.st_uid, geteuid()) << path << " is not the user's";
    EXPECT_EQ(info.st_mode & 0077, 0u) << path << " is open to others";
  }

  TemporaryFolder work_;
};

TEST_F(LockFolder, TheFirstCandidateWhenItIsTheUsersOwn) {
  const std::string runtime = Folder("run", 0700);
  const ProgramRun run = Choose(runtime, Folder("cache", 0700), work_.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, runtime + "/gds32-bridge/firebird-lock\n");
  ExpectPrivateFolder(runtime + "/gds32-bridge/firebird-lock");
}

TEST_F(LockFolder, PassesOverAnotherUsersFolderWithoutWritingInIt) {
  const std::string foreign = ForeignFolder();
  const std::string cache = Folder("cache", 0700);
  const ProgramRun run = Choose(foreign, cache, work_.Path());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, cache + "/gds32-bridge/firebird-lock\n");
  EXPECT_FALSE(std::filesystem::exists(foreign + "/gds32-bridge"))
      << "a folder was made inside another user's " << foreign;
}

TEST_F(LockFolder, PassesOverFoldersOthersMayWriteIn) {
  for (const unsigned mode : {0770u, 0777u, 01777u}) {
    SCOPED_TRACE(mode);
    const std::string open = Folder("open" + std::to_string(mode), mode);
    const std::string cache = Folder("cache", 0700);
    const ProgramRun run = Choose(open, cache, work_.Path());
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, cache + "/gds32-bridge/firebird-lock\n");
    EXPECT_FALSE(std::filesystem::exists(open + "/gds32-bridge"));
  }
}

TEST_F(LockFolder, PassesOverAFileOrALinkInThePlaceOfAFolder) {
  const std::string runtime = Folder("run", 0700);
  WriteFile(runtime + "/gds32-bridge", "not a folder\n");
  const std::string cache = Folder("cache", 0700);
  std::filesystem::create_directory(cache + "/gds32-bridge");
  std::filesystem::create_directory_symlink(runtime, cache + "/gds32-bridge/firebird-lock");
  const std::string home = Folder("home", 0700);
  const ProgramRun run = Choose(runtime, cache, home);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, home + "/.cache/gds32-bridge/firebird-lock\n");
  ExpectPrivateFolder(home + "/.cache/gds32-bridge/firebird-lock");
}

TEST_F(LockFolder, FailsNamingEachFolderWhenNoneIsUsable) {
  const std::string foreign = ForeignFolder();
  const std::string open = Folder("open", 0777);
  const std::string home = Folder("home", 0700);
  WriteFile(home + "/.cache", "not a folder\n");
  const ProgramRun run = Choose(foreign, open, home);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  struct stat info {};
  ASSERT_EQ(stat(foreign.c_str(), &info), 0);
  EXPECT_EQ(run.Output,
            "gds32-lock-folder: no folder of the user's own for the engine's lock files; set "
            "FIREBIRD_LOCK to one. Passed over:\n\"" +
                foreign + "/gds32-bridge/firebird-lock\": \"" + foreign + "\" belongs to user " +
                std::to_string(info.st_uid) + ", not to the running user " +
                std::to_string(geteuid()) + ".\n\"" + open + "/gds32-bridge/firebird-lock\": \"" +
                open + "\" is open to other users (mode 0777).\n\"" + home +
                "/.cache/gds32-bridge/firebird-lock\": \"" + home + "/.cache\" is not a folder.\n");
}

TEST_F(LockFolder, FirebirdLockWhenSetIsTakenAsItIs) {
  const ProgramRun run =
      RunProgram({LockFolderProgram()}, {{"FIREBIRD_LOCK", work_.Path() + "/given"}}, "",
                 std::chrono::seconds(30));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, work_.Path() + "/given\n");
}

}  // namespace
