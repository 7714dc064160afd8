// The bridge with Firebird's embedded engine, through the program's own loader and routines:
// the fixed path mapped by default, transactions, the version and site against Firebird's own
// answers, the engine's messages at 255 bytes, and Firebird's library used directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/ProgramBeside.h"

namespace {

using namespace enginetest;

const std::string User = "SYSDBA";
// The embedded engine takes the user name as it stands and ignores the password.
const std::string AnyPassword = "not-checked";
// The checker that the suite runs beside its own attachment: the copy beside this program when
// the suite runs as another user, the build's otherwise.
const std::string Checker = ProgramBesideOrBuilt("ibapicheck", CHECK_PROGRAM);

// The bridge loaded by its bare name from a folder holding the sample database at the default
// place of drive d:, and the connection state back at 0 around each test.
class Embedded : public testing::Test {
 protected:
  static void SetUpTestSuite() { ibprocs::LoadClientLibrary(); }

  void SetUp() override {
    ASSERT_TRUE(BridgeIsLoaded(folder_));
    sample_ = folder_ + DefaultDriveD + FixedPathInDrive;
    ASSERT_TRUE(std::filesystem::exists(sample_)) << "the sample database is missing at " << sample_
                                                  << " (scripts/make-sample-database creates it)";
    dbroutines::DatabaseHandle = 0;
    dbroutines::TransactionHandle = 0;
    dbroutines::TransactionBlock = {};
  }

  void TearDown() override {
    if (dbroutines::DatabaseHandle != 0) {
      Detach(dbroutines::DatabaseHandle);
      dbroutines::DatabaseHandle = 0;
    }
  }

  static void AttachFixedPath() {
    dbroutines::DatabaseHandle = dbroutines::AttachDatabase(FixedPath, User, AnyPassword);
  }

  std::string folder_;
  std::string sample_;
};

TEST_F(Embedded, AttachesTheFixedPathAtTheDefaultPlaceOfDriveD) {
  ASSERT_NO_THROW(AttachFixedPath());
  EXPECT_NE(dbroutines::DatabaseHandle, 0u);
  EXPECT_EQ(AttachedFileName(dbroutines::DatabaseHandle), sample_)
      << "the engine opened another file than drives/d beside the bridge";
}

TEST_F(Embedded, TwoTransactionsGiveTwoHandles) {
  ASSERT_NO_THROW(AttachFixedPath());
  isc_tr_handle handles[2] = {};
  for (isc_tr_handle& handle : handles) {
    dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr};
    ASSERT_NO_THROW(handle = dbroutines::StartTransaction(&dbroutines::TransactionBlock));
  }
  EXPECT_NE(handles[0], 0u);
  EXPECT_NE(handles[1], 0u);
  EXPECT_NE(handles[0], handles[1]);
  for (isc_tr_handle& handle : handles) {
    StatusVector status;
    EXPECT_EQ(ibprocs::isc_commit_transaction(status, &handle), 0)
        << RaisedMessage([&status] { dbroutines::RaiseStatusError(status); });
  }
}

TEST_F(Embedded, VersionAndSiteAreFirebirdsOwn) {
  const DatabaseFacts bridged = ReadFacts(FixedPath, User, AnyPassword);
  ExpectFirebirdsOwnFacts(bridged, sample_, User, AnyPassword);
}

TEST_F(Embedded, AMissingFileRaisesTheEnginesIoErrorInLines) {
  const std::string missing = "d:\\InterBase Corp\\InterBase\\examples\\database\\missing.gdb";
  const std::string mapped =
      folder_ + DefaultDriveD + "/InterBase Corp/InterBase/examples/database/missing.gdb";
  const std::string bridged =
      RaisedMessage([&] { dbroutines::AttachDatabase(missing, User, AnyPassword); });
  EXPECT_EQ(bridged, Lines({"I/O error during \"open\" operation for file \"" + mapped + "\"",
                            "Error while trying to open file", "No such file or directory"}));
  const DirectOnFirebird onFirebird;
  EXPECT_EQ(bridged, RaisedMessage([&] { dbroutines::AttachDatabase(mapped, User, AnyPassword); }))
      << "the bridge's text differs from Firebird's own for the same file";
}

// A message buffer of 1024 bytes marked throughout, so that a byte written past the 256 that
// the program relies on shows.
struct MarkedBuffer {
  static constexpr char Mark = '\x5a';
  char bytes[1024];
  MarkedBuffer() { std::memset(bytes, Mark, sizeof bytes); }
  bool UntouchedFrom(std::size_t from) const {
    for (std::size_t at = from; at < sizeof bytes; ++at) {
      if (bytes[at] != Mark) {
        return false;
      }
    }
    return true;
  }
};

TEST_F(Embedded, MessagesKeepTo255BytesAndTheCursorRules) {
  // A name whose mapped file makes the engine's first message longer than 255 bytes.
  const std::string longName = "d:\\" + std::string(230, 'x') + ".gdb";
  isc_db_handle handle = 0;
  StatusVector status;
  ASSERT_NE(ibprocs::isc_attach_database(status, 0, longName.c_str(), &handle, 0, nullptr), 0);

  // Firebird's own formatter, which assumes 1024 bytes, gives the full messages.
  std::vector<std::string> full;
  {
    const DirectOnFirebird onFirebird;
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    while (ibprocs::isc_interprete(buffer, &cursor) != 0) {
      full.emplace_back(buffer);
    }
  }
  ASSERT_EQ(full.size(), 3u);
  ASSERT_GT(full[0].size(), 255u) << "the test needs a first message longer than 255 bytes";

  const ISC_STATUS* cursor = status;
  for (const std::string& message : full) {
    MarkedBuffer buffer;
    EXPECT_NE(ibprocs::isc_interprete(buffer.bytes, &cursor), 0);
    // Firebird's formatter cuts a message that does not fit to its first 252 bytes and "...".
    EXPECT_EQ(std::string(buffer.bytes),
              message.size() <= 255 ? message : message.substr(0, 252) + "...");
    EXPECT_TRUE(buffer.UntouchedFrom(256)) << "a byte past the 256-byte buffer was written";
  }
  MarkedBuffer buffer;
  const ISC_STATUS* end = cursor;
  EXPECT_EQ(ibprocs::isc_interprete(buffer.bytes, &cursor), 0);
  EXPECT_EQ(cursor, end) << "the cursor moved with no message left";
  EXPECT_TRUE(buffer.UntouchedFrom(0)) << "the buffer changed with no message left";
}

// One way of calling isc_start_transaction with the variable arguments it reads as
// (database handle address, parameter length, parameters) triples. Firebird 3 leaves the part
// on the first database open when it refuses a later one, and then hangs at exit when that
// later handle was not attached, so every refusal here comes from the first triple or the
// count; the second triple shows through its read-only parameters.
struct StartCase {
  const char* name;
  std::function<ISC_STATUS(isc_start_transaction_t, ISC_STATUS*, isc_tr_handle*, isc_db_handle*,
                           isc_db_handle*)>
      call;
  bool succeeds;
  bool secondReadOnly;
};

// Transaction parameters of the published interface: version 3, then read-only.
const char ReadOnly[] = {3, 8};
const char BadVersion[] = {99};

const StartCase StartCases[] = {
    {"one database without parameters",
     [](isc_start_transaction_t start, ISC_STATUS* s, isc_tr_handle* t, isc_db_handle* a,
        isc_db_handle*) { return start(s, t, 1, a, 0, nullptr); },
     true, false},
    {"two databases, the second read-only",
     [](isc_start_transaction_t start, ISC_STATUS* s, isc_tr_handle* t, isc_db_handle* a,
        isc_db_handle* b) {
       return start(s, t, 2, a, 0, nullptr, b, static_cast<int>(sizeof ReadOnly), ReadOnly);
     },
     true, true},
    {"bad parameters for the first of two databases",
     [](isc_start_transaction_t start, ISC_STATUS* s, isc_tr_handle* t, isc_db_handle* a,
        isc_db_handle* b) {
       return start(s, t, 2, a, static_cast<int>(sizeof BadVersion), BadVersion, b, 0, nullptr);
     },
     false, false},
    {"a first database that is not attached",
     [](isc_start_transaction_t start, ISC_STATUS* s, isc_tr_handle* t, isc_db_handle*,
        isc_db_handle* b) {
       static isc_db_handle none = 0;
       return start(s, t, 2, &none, 0, nullptr, b, 0, nullptr);
     },
     false, false},
    {"no database at all",
     [](isc_start_transaction_t start, ISC_STATUS* s, isc_tr_handle* t, isc_db_handle*,
        isc_db_handle*) { return start(s, t, 0); },
     false, false},
};

// What one start did: a handle or the library's refusal, and what an update on the second
// database then met.
struct StartOutcome {
  bool started = false;
  std::string message;
  std::string updateMessage;
};

std::string StatusText(const ISC_STATUS* status) {
  return RaisedMessage([status] { dbroutines::RaiseStatusError(status); });
}

StartOutcome TryStart(const StartCase& c, isc_db_handle* first, isc_db_handle* second) {
  StartOutcome outcome;
  StatusVector status;
  isc_tr_handle handle = 0;
  if (c.call(ibprocs::isc_start_transaction, status, &handle, first, second) != 0) {
    outcome.message = StatusText(status);
    return outcome;
  }
  outcome.started = handle != 0;
  if (c.secondReadOnly) {
    const char update[] = "CREATE TABLE BRIDGE_PROBE (X INTEGER)";
    if (ibprocs::isc_dsql_execute_immediate(status, second, &handle, 0, update, 3, nullptr) != 0) {
      outcome.updateMessage = StatusText(status);
    }
  }
  if (ibprocs::isc_rollback_transaction(status, &handle) != 0) {
    ADD_FAILURE() << c.name << ": rollback refused: " << StatusText(status);
  }
  return outcome;
}

TEST_F(Embedded, StartTransactionPassesEveryTripleOn) {
  isc_db_handle first = 0;
  isc_db_handle second = 0;
  ASSERT_NO_THROW(first = dbroutines::AttachDatabase(FixedPath, User, AnyPassword));
  ASSERT_NO_THROW(second = dbroutines::AttachDatabase(FixedPath, User, AnyPassword));
  for (const StartCase& c : StartCases) {
    SCOPED_TRACE(c.name);
    const StartOutcome bridged = TryStart(c, &first, &second);
    StartOutcome direct;
    {
      const DirectOnFirebird onFirebird;
      direct = TryStart(c, &first, &second);
    }
    EXPECT_EQ(bridged.started, c.succeeds) << bridged.message;
    EXPECT_EQ(bridged.started, direct.started);
    EXPECT_EQ(bridged.message, direct.message);
    EXPECT_EQ(bridged.message.empty(), c.succeeds) << bridged.message;
    EXPECT_EQ(bridged.updateMessage, direct.updateMessage);
    if (c.secondReadOnly) {
      EXPECT_NE(bridged.updateMessage.find("read-only transaction"), std::string::npos)
          << "an update on the read-only second database met: \"" << bridged.updateMessage << "\"";
    }
  }
  Detach(first);
  Detach(second);
}

TEST_F(Embedded, KeepsTheEnginesLockFilesInAFolderOfTheUsersOwn) {
  ASSERT_NO_THROW(AttachFixedPath());
  const char* cacheHome = std::getenv("XDG_CACHE_HOME");
  ASSERT_NE(cacheHome, nullptr)
      << "the test runs with XDG_CACHE_HOME set and XDG_RUNTIME_DIR unset";
  const char* lock = std::getenv("FIREBIRD_LOCK");
  ASSERT_NE(lock, nullptr) << "the bridge did not set FIREBIRD_LOCK";
  const std::string expected = std::string(cacheHome) + "/gds32-bridge/firebird-lock";
  EXPECT_EQ(lock, expected);
  struct stat info {};
  ASSERT_EQ(stat(lock, &info), 0) << lock << " does not exist";
  EXPECT_EQ(info.st_uid, getuid()) << lock << " is not the user's own";
  EXPECT_EQ(info.st_mode & 0077, 0u) << lock << " is open to other users";
  bool engineLocks = false;
  for (const auto& entry : std::filesystem::directory_iterator(lock)) {
    engineLocks = engineLocks || entry.path().filename().string().rfind("fb_lock_", 0) == 0;
  }
  EXPECT_TRUE(engineLocks) << "the open database has no lock file in " << lock;
}

// Two processes hold one database file at once through the bridge: this one keeps its
// attachment while the checker, started with no lock folder or configuration root of its own
// (its bridge chooses them as this one's did), runs its whole check on the same file.
TEST_F(Embedded, AnotherProcessChecksTheDatabaseThatThisOneHolds) {
  ASSERT_NO_THROW(AttachFixedPath());
  const ProgramRun check =
      RunProgram({Checker, "--library", folder_ + "/gds32.dll", sample_},
                 {{"FIREBIRD", ""}, {"FIREBIRD_LOCK", ""}, {"DatabasePassword", AnyPassword}}, "",
                 std::chrono::seconds(60));
  EXPECT_EQ(check.ExitCode, 0) << "the checker beside an attached process:\n" << check.Output;
  const char* root = std::getenv("FIREBIRD");
  ASSERT_NE(root, nullptr) << "the bridge gave the library no configuration root";
  EXPECT_EQ(std::string(root), std::string(std::getenv("FIREBIRD_LOCK")) + "/gds32-engine-root");
  EXPECT_EQ(AttachedFileName(dbroutines::DatabaseHandle), sample_)
      << "this process's attachment no longer answers after the checker's run";
}

// Processes whose engines keep their lock files in different folders would not see each
// other's changes to a file that they share: the second is refused before its engine opens it.
TEST_F(Embedded, AProcessWithAnotherLockFolderIsRefusedTheDatabaseThatThisOneHolds) {
  ASSERT_NO_THROW(AttachFixedPath());
  const TemporaryFolder otherLocks;
  const ProgramRun check = RunProgram(
      {Checker, "--library", folder_ + "/gds32.dll", sample_},
      {{"FIREBIRD", ""}, {"FIREBIRD_LOCK", otherLocks.Path()}, {"DatabasePassword", AnyPassword}},
      "", std::chrono::seconds(60));
  EXPECT_EQ(check.ExitCode, 4) << check.Output;
  EXPECT_NE(check.Output.find("The bridge gds32.dll refused to open \"" + sample_ + "\":"),
            std::string::npos)
      << check.Output;
  EXPECT_NE(check.Output.find("Another process has it open with the engine's lock files in "
                              "another folder"),
            std::string::npos)
      << check.Output;
  Detach(dbroutines::DatabaseHandle);
  dbroutines::DatabaseHandle = 0;
}

// A database that a program opened with Firebird's default configuration, which holds a file
// alone, is refused to the bridge in the library's own words, and opens once that program has
// ended: the two engines never have the file open together.
TEST_F(Embedded, ADatabaseHeldByAnEngineOfTheDefaultModeIsRefusedInTheLibrarysWords) {
  // isql-fb with the library's own configuration root, in the bridge's lock folder.
  HeldProgram isql({ISQL_PROGRAM, "-q"}, {{"FIREBIRD", ""}},
                   "CONNECT '" + sample_ +
                       "' USER 'SYSDBA';\n"
                       "SELECT 'held' || ' open' FROM RDB$DATABASE;\n");
  ASSERT_TRUE(isql.WaitForOutput("held open", std::chrono::seconds(30)));
  EXPECT_EQ(RaisedMessage([] { AttachFixedPath(); }),
            Lines({"I/O error during \"lock\" operation for file \"" + sample_ + "\"",
                   "Database already opened with engine instance, incompatible with current"}));
  EXPECT_EQ(isql.Finish(), 0);
  ASSERT_NO_THROW(AttachFixedPath()) << "the database stays refused after isql-fb ended";
}

// A name that leads through a loop of links makes the engine recurse until the process dies;
// the bridge refuses it first, and the process goes on.
TEST_F(Embedded, NamesThroughALoopOfLinksAreRefusedBeforeTheEngine) {
  const std::string drive = folder_ + DefaultDriveD;
  struct LoopCase {
    const char* name;
    std::string link;    // made to point at itself
    std::string given;   // the name the program passes
    std::string mapped;  // the path the bridge names
  };
  const LoopCase cases[] = {
      {"a looping file", drive + "/loop.gdb", "d:\\loop.gdb", drive + "/loop.gdb"},
      {"a file under a looping folder", drive + "/loopfolder", "d:\\loopfolder\\x\\y.gdb",
       drive + "/loopfolder/x/y.gdb"},
      {"an unmapped name through a loop", drive + "/plain-loop.gdb", drive + "/plain-loop.gdb",
       drive + "/plain-loop.gdb"},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_symlink(std::filesystem::path(c.link).filename(), c.link);
    EXPECT_EQ(RaisedMessage([&] { dbroutines::AttachDatabase(c.given, User, AnyPassword); }),
              Lines({"The bridge gds32.dll refused the database name \"" + c.given + "\":",
                     "\"" + c.mapped + "\" leads through a loop of symbolic links."}));
    std::filesystem::remove(c.link);
  }
  ASSERT_NO_THROW(AttachFixedPath()) << "the bridge no longer attaches after a refusal";
}

// Firebird's optional calls through the bridge give what Firebird's own give, and its
// formatter also formats the bridge's own messages.
TEST_F(Embedded, OptionalCallsAnswerAsFirebirdsOwn) {
  using get_client_version_t = void (*)(char*);
  using fb_interpret_t = ISC_LONG (*)(char*, unsigned, const ISC_STATUS**);
  using fb_sqlstate_t = void (*)(char*, const ISC_STATUS*);
  using fb_cancel_operation_t = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, unsigned short);
  struct Calls {
    get_client_version_t version;
    fb_interpret_t interpret;
    fb_sqlstate_t sqlstate;
    fb_cancel_operation_t cancel;
  };
  const auto resolve = [](HMODULE library) {
    Calls calls{};
    const std::pair<const char*, void*> names[] = {{"isc_get_client_version", &calls.version},
                                                   {"fb_interpret", &calls.interpret},
                                                   {"fb_sqlstate", &calls.sqlstate},
                                                   {"fb_cancel_operation", &calls.cancel}};
    for (const auto& [name, slot] : names) {
      const FARPROC address = GetProcAddress(library, name);
      EXPECT_NE(address, nullptr) << name << " is not exported";
      std::memcpy(slot, &address, sizeof address);
    }
    return calls;
  };
  const Calls bridged = resolve(ibprocs::ClientLibraryHandle);
  HMODULE firebird = LoadLibraryA("libfbclient.so.2");
  ASSERT_NE(firebird, nullptr);
  const Calls direct = resolve(firebird);
  ASSERT_TRUE(bridged.version && bridged.interpret && bridged.sqlstate && bridged.cancel);
  ASSERT_TRUE(direct.version && direct.interpret && direct.sqlstate && direct.cancel);

  char bridgedVersion[256] = {};
  char directVersion[256] = {};
  bridged.version(bridgedVersion);
  direct.version(directVersion);
  EXPECT_EQ(std::string(bridgedVersion), std::string(directVersion));
  EXPECT_TRUE(std::regex_match(bridgedVersion, std::regex(Firebird3Version))) << bridgedVersion;

  // The engine's failure for a missing file: the same texts and SQLSTATE either way.
  StatusVector status;
  isc_db_handle handle = 0;
  const std::string missing = folder_ + "/missing.gdb";
  ASSERT_NE(ibprocs::isc_attach_database(status, 0, missing.c_str(), &handle, 0, nullptr), 0);
  const auto formatted = [&status](fb_interpret_t interpret, unsigned size) {
    std::vector<std::string> texts;
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    while (interpret(buffer, size, &cursor) != 0) {
      texts.emplace_back(buffer);
    }
    return texts;
  };
  EXPECT_EQ(formatted(bridged.interpret, 1024), formatted(direct.interpret, 1024));
  EXPECT_EQ(formatted(bridged.interpret, 20), formatted(direct.interpret, 20));
  char bridgedState[6] = {};
  char directState[6] = {};
  bridged.sqlstate(bridgedState, status);
  direct.sqlstate(directState, status);
  EXPECT_STREQ(bridgedState, directState);

  // The bridge's own message, whole in a large buffer and cut to a small one.
  const std::string loop = folder_ + DefaultDriveD + "/self.gdb";
  std::filesystem::create_symlink("self.gdb", loop);
  ASSERT_NE(ibprocs::isc_attach_database(status, 0, loop.c_str(), &handle, 0, nullptr), 0);
  std::filesystem::remove(loop);
  EXPECT_EQ(
      formatted(bridged.interpret, 1024),
      (std::vector<std::string>{"The bridge gds32.dll refused the database name \"" + loop + "\":",
                                "\"" + loop + "\" leads through a loop of symbolic links."}));
  EXPECT_EQ(formatted(bridged.interpret, 12),
            (std::vector<std::string>{"The brid...", "\"" + loop.substr(0, 7) + "..."}));

  // A cancel on no attachment is refused alike.
  StatusVector bridgedCancel;
  StatusVector directCancel;
  isc_db_handle none = 0;
  EXPECT_EQ(bridged.cancel(bridgedCancel, &none, 4) != 0,
            direct.cancel(directCancel, &none, 4) != 0);
  EXPECT_EQ(StatusText(bridgedCancel), StatusText(directCancel));
  FreeLibrary(firebird);
}

// Firebird's own client library, found under the bridge's name beside nothing but itself: the
// program then works with Firebird's own names.
class Direct : public testing::Test {
 protected:
  static void SetUpTestSuite() { ibprocs::LoadClientLibrary(); }
};

TEST_F(Direct, FirebirdsLibraryServesTheProgramUnderTheNameGds32) {
  ASSERT_NE(GetProcAddress(ibprocs::ClientLibraryHandle, "fb_interpret"), nullptr)
      << "the gds32.dll loaded from " << LoadedLibraryFolder() << " is not Firebird's library";
  const std::string sample = std::string(SAMPLE_FOLDER) + DefaultDriveD + FixedPathInDrive;
  ExpectFirebird3OnThisHost(ReadFacts(sample, User, AnyPassword));
}

}  // namespace
