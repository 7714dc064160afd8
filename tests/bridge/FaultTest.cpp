// The bridge under faults of its peers: a server that stops answering (its process stopped
// with SIGSTOP), before an attach and after one (an information call, a transaction start, a
// statement, a detach), and a proxy that stops forwarding in the middle of an attach (in this
// process and in a child that must then exit), with a timeout and a statement timeout of 2
// seconds; and the lock-folder
// program with candidate folders that belong to another user, are open to others, or are
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/LoopbackProxy.h"

namespace {

using namespace enginetest;

constexpr int TimeoutSeconds = 2;

// A server that answers nothing while the test holds it stopped, and the bridge's drive d: on
// it with a timeout and a statement timeout of 2 seconds.
class ServerTimeout : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ibprocs::LoadClientLibrary();
    bridgeSettings_ = LoadedLibraryFolder() + "/gds32.conf";
    server_ = std::make_unique<SuiteServer>("/data/x.fdb");
    password_ = server_->Password();
    database_ = server_->Database();
    if (server_->Started()) {
      serverText_ = server_->Address();
      WriteFile(bridgeSettings_, "timeout = " + std::to_string(TimeoutSeconds) +
                                     "\nstatement_timeout = " + std::to_string(TimeoutSeconds) +
                                     "\nd: = " + serverText_ + ":" + server_->Folder() + "/data\n");
    }
  }

  static void TearDownTestSuite() {
    server_->Stop();
    std::error_code ignored;
    std::filesystem::remove(bridgeSettings_, ignored);
    server_.reset();
  }

  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  void TearDown() override { server_->Resume(); }

  static isc_db_handle Attach() {
    return dbroutines::AttachDatabase("d:\\x.fdb", "SYSDBA", password_);
  }

  // The bridge's text for a call to `server` that the timeout ended; an attach's says what
  // becomes of the connection it may still make.
  static std::string TimedOutText(const std::string& server = serverText_) {
    return TimedOutText(server, "the connection was closed");
  }
  static std::string AttachTimedOutText(const std::string& server = serverText_) {
    return TimedOutText(server,
                        "the attach was given up, and a connection that it still makes is closed");
  }
  static std::string TimedOutText(const std::string& server, const std::string& outcome) {
    return Lines({"The server \"" + server + "\" did not answer within " +
                      std::to_string(TimeoutSeconds) + " seconds; " + outcome + ".",
                  "The time limit is the \"timeout =\" setting of \"" + bridgeSettings_ +
                      "\" (0 for none)."});
  }
  // A statement's execution is bounded by the statement timeout, and says so.
  static std::string StatementTimedOutText() {
    return Lines({"The server \"" + serverText_ + "\" did not finish the statement within " +
                      std::to_string(TimeoutSeconds) + " seconds; the connection was closed.",
                  "The time limit is the \"statement_timeout =\" setting of \"" + bridgeSettings_ +
                      "\" (0 for none)."});
  }

  // Runs `action`, which must raise, and expects `text` within a few seconds of the limit
  // (without the bridge's bound, the call would hang until the client's own 180 seconds, or
  // for ever).
  template <typename Action>
  static void ExpectTimedOut(Action action, const std::string& text = TimedOutText()) {
    const auto started = std::chrono::steady_clock::now();
    const std::string message = RaisedMessage(action);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_EQ(message, text);
    EXPECT_GE(waited.count(), TimeoutSeconds * 1000 - 500) << "ended before the time limit";
    EXPECT_LT(waited.count(), TimeoutSeconds * 1000 + 5000) << "ended long after the time limit";
    std::printf("the call ended after %lld ms\n", static_cast<long long>(waited.count()));
  }

  // Waits at most 60 seconds for the server to hold no attachment of a user on the test's
  // database; the count it saw last.
  static int AttachmentsLeft() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int count = -1;
    do {
      count = server_->UserAttachments(database_, password_);
      if (count == 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (count > 0 && std::chrono::steady_clock::now() < deadline);
    return count;
  }

  // Waits at most `limit` for the client side of the proxy's one connection to close.
  static bool ClosedWithin(const LoopbackProxy& proxy, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (proxy.ClosedByClient() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return proxy.ClosedByClient() == 1;
  }

  static inline std::string bridgeSettings_;
  static inline std::string password_;
  static inline std::string database_;
  static inline std::string serverText_;
  static inline std::unique_ptr<SuiteServer> server_;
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
  ExpectTimedOut(
      [&transaction] {
        StatusVector status;
        const char statement[] = "CREATE TABLE BRIDGE_PROBE (X INTEGER)";
        if (ibprocs::isc_dsql_execute_immediate(status, &dbroutines::DatabaseHandle, &transaction,
                                                0, statement, 3, nullptr) != 0) {
          dbroutines::RaiseStatusError(status);
        }
      },
      StatementTimedOutText());
}

TEST_F(ServerTimeout, AnAttachToAStoppedServerEndsWithTheBridgesText) {
  server_->Pause();
  ExpectTimedOut([] { Attach(); }, AttachTimedOutText());
  server_->Resume();
  isc_db_handle again = 0;
  ASSERT_NO_THROW(again = Attach()) << "no attach after the server went on";
  dbroutines::DatabaseHandle = again;
  EXPECT_FALSE(dbroutines::GetDatabaseVersion().empty());
  Detach(again);
}

// A detach that the watchdog cuts off is answered with success by the library, which has let
// go of the handle; the caller is told that the server did not answer.
TEST_F(ServerTimeout, ADetachOnAStoppedServerEndsWithTheBridgesText) {
  isc_db_handle handle = 0;
  ASSERT_NO_THROW(handle = Attach());
  server_->Pause();
  ExpectTimedOut([&handle] {
    StatusVector status;
    if (ibprocs::isc_detach_database(status, &handle) != 0) {
      dbroutines::RaiseStatusError(status);
    }
  });
  server_->Resume();
  EXPECT_EQ(AttachmentsLeft(), 0) << "the attachment whose detach was cut off is still open";
}

// Through a proxy that passes the connect and then holds all traffic, the attach is past the
// library's connect timeout and waits for an answer that does not come: the bridge answers
// within the limit and ends the attach by closing its connection, so that the server, once
// the proxy lets the traffic through, never sees the attachment.
TEST_F(ServerTimeout, AnAttachPastTheConnectEndsInTimeAndItsConnectionIsClosed) {
  LoopbackProxy proxy(server_->Port());
  ASSERT_NE(proxy.Port(), 0);
  proxy.HoldAfterFirstAnswer();
  const std::string viaProxy = "127.0.0.1/" + std::to_string(proxy.Port());
  ExpectTimedOut(
      [&viaProxy] { dbroutines::AttachDatabase(viaProxy + ":" + database_, "SYSDBA", password_); },
      AttachTimedOutText(viaProxy));
  EXPECT_EQ(proxy.HeldConnections(), 1) << "the attach never got past the connect";
  EXPECT_TRUE(ClosedWithin(proxy, std::chrono::seconds(2)))
      << "the given-up attach's connection is still open";

  proxy.Release();
  EXPECT_EQ(AttachmentsLeft(), 0) << "the given-up attach left an attachment on the server";
}

// The same attach in a child process that returns from main once it has the bridge's text:
// the client library's exit handler, which waits for every attach still running, finds none,
// and the process ends at once.
TEST_F(ServerTimeout, AProcessWhoseAttachWasGivenUpExitsAtOnce) {
  LoopbackProxy proxy(server_->Port());
  ASSERT_NE(proxy.Port(), 0);
  proxy.HoldAfterFirstAnswer();
  const std::string viaProxy = "127.0.0.1/" + std::to_string(proxy.Port());
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run =
      RunProgram({ATTACH_AND_EXIT_PROGRAM, viaProxy + ":" + database_},
                 {{"BRIDGE_TEST_PASSWORD", password_}}, "", std::chrono::seconds(30));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  EXPECT_FALSE(run.TimedOut) << "the process did not end within 30 seconds of its start";
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, AttachTimedOutText(viaProxy) + "\n");
  EXPECT_LT(waited.count(), TimeoutSeconds * 1000 + 3000)
      << "the process ended long after the bridge's answer";
  EXPECT_EQ(proxy.HeldConnections(), 1) << "the attach never got past the connect";
  EXPECT_EQ(proxy.ClosedByClient(), 1) << "the attach's connection was not closed";
  proxy.Release();
  EXPECT_EQ(AttachmentsLeft(), 0) << "the given-up attach left an attachment on the server";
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
