// Long statements on a working server through the bridge: a statement that runs 7 seconds, a
// fetch that waits 7 seconds for its row, and an update that waits 7 seconds for another
// transaction's lock. With `timeout = 4` and no statement timeout each completes and the
// connection goes on; with `statement_timeout = 1` each ends in the bridge's text after about
// a second, however long `timeout` is. The work is longer than `timeout` with room to spare,
// and `timeout` leaves the attach and the other calls time on a loaded machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "interface/SqlDescriptor.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

constexpr unsigned short Dialect = 3;
constexpr int WorkMilliseconds = 7000;

// A block that keeps the server busy for WorkMilliseconds: 'NOW' is read anew at each turn.
const std::string BusyLoop =
    "DECLARE STARTED TIMESTAMP; BEGIN STARTED = CAST('NOW' AS TIMESTAMP); "
    "WHILE (DATEDIFF(MILLISECOND FROM STARTED TO CAST('NOW' AS TIMESTAMP)) < " +
    std::to_string(WorkMilliseconds) + ") DO STARTED = STARTED; ";
const std::string BusyStatement = "EXECUTE BLOCK AS " + BusyLoop + "END";
const std::string BusyRow =
    "EXECUTE BLOCK RETURNS (X INTEGER) AS " + BusyLoop + "X = 1; SUSPEND; END";
const char* const Update = "UPDATE T SET I = I + 1";

// The library's or the bridge's text of a failed call, or empty when it succeeded.
std::string FailureOf(ISC_STATUS result, const ISC_STATUS* status) {
  if (result == 0) {
    return {};
  }
  return RaisedMessage([status] { dbroutines::RaiseStatusError(status); });
}

// An attachment through the bridge with a transaction on it.
struct Session {
  isc_db_handle Database = 0;
  isc_tr_handle Transaction = 0;
};

// One long call on a working server, made on `s`; the long work of `LockWait` is the wait
// for a lock that another session of the fixture's holds for WorkMilliseconds.
enum class LongCall { Statement, Fetch, LockWait };

const char* NameOf(LongCall call) {
  switch (call) {
    case LongCall::Statement:
      return "Statement";
    case LongCall::Fetch:
      return "Fetch";
    case LongCall::LockWait:
      return "LockWait";
  }
  return "";
}

// A suite's server, and the bridge's settings beside it, written before the bridge's first
// call reads them: the subclass's own `timeout` and statement timeout.
class LongStatementFixture : public testing::TestWithParam<LongCall> {
 protected:
  static void SetUpServer(const std::string& settings) {
    ibprocs::LoadClientLibrary();
    bridgeSettings_ = LoadedLibraryFolder() + "/gds32.conf";
    server_ = std::make_unique<SuiteServer>("/data/x.fdb");
    if (!server_->Started()) {
      return;
    }
    WriteFile(bridgeSettings_, settings);
    database_ = server_->Address() + ":" + server_->Database();
    Session s;
    StatusVector status;
    tableMade_ =
        Begin(s) &&
        Succeeds(
            ibprocs::isc_dsql_execute_immediate(status, &s.Database, &s.Transaction, 0,
                                                "CREATE TABLE T (I INTEGER)", Dialect, nullptr),
            status) &&
        Succeeds(ibprocs::isc_commit_transaction(status, &s.Transaction), status) &&
        Succeeds(ibprocs::isc_start_transaction(status, &s.Transaction, 1, &s.Database, 0, nullptr),
                 status) &&
        Succeeds(ibprocs::isc_dsql_execute_immediate(status, &s.Database, &s.Transaction, 0,
                                                     "INSERT INTO T VALUES (1)", Dialect, nullptr),
                 status) &&
        Succeeds(ibprocs::isc_commit_transaction(status, &s.Transaction), status);
    Detach(s.Database);
  }

  static void TearDownTestSuite() {
    server_->Stop();
    std::error_code ignored;
    std::filesystem::remove(bridgeSettings_, ignored);
    server_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(server_->Started()) << "the server did not start";
    ASSERT_TRUE(tableMade_) << "the test's table could not be made";
  }

  static bool Succeeds(ISC_STATUS result, const ISC_STATUS* status) {
    const std::string failure = FailureOf(result, status);
    EXPECT_EQ(failure, "");
    return failure.empty();
  }

  // Attaches through the bridge and starts a transaction that waits for locks.
  static bool Begin(Session& s) {
    try {
      s.Database = dbroutines::AttachDatabase(database_, "SYSDBA", server_->Password());
    } catch (const Exception& error) {
      ADD_FAILURE() << "the attach failed: " << error.Message();
      return false;
    }
    StatusVector status;
    return Succeeds(
        ibprocs::isc_start_transaction(status, &s.Transaction, 1, &s.Database, 0, nullptr), status);
  }

  // Makes `call` on `s`: its result, with its text in `status`.
  static ISC_STATUS Make(LongCall call, Session& s, ISC_STATUS* status) {
    switch (call) {
      case LongCall::Statement:
        return ibprocs::isc_dsql_execute_immediate(status, &s.Database, &s.Transaction, 0,
                                                   BusyStatement.c_str(), Dialect, nullptr);
      case LongCall::Fetch:
        return FetchBusyRow(s, status);
      case LongCall::LockWait:
        return ibprocs::isc_dsql_execute_immediate(status, &s.Database, &s.Transaction, 0, Update,
                                                   Dialect, nullptr);
    }
    return -1;
  }

  // Runs `call` on a new session, the lock of LockWait held meanwhile by another session of
  // the bridge's for WorkMilliseconds, then rolled back; the call's text and how long it took.
  static std::string Run(LongCall call, Clock::duration& took, Session& s) {
    if (!Begin(s)) {
      return "no session";
    }
    Session holder;
    std::thread release;
    if (call == LongCall::LockWait) {
      StatusVector status;
      if (!Begin(holder) ||
          !Succeeds(ibprocs::isc_dsql_execute_immediate(
                        status, &holder.Database, &holder.Transaction, 0, Update, Dialect, nullptr),
                    status)) {
        return "the lock could not be taken";
      }
      release = std::thread([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(WorkMilliseconds));
        StatusVector ignored;
        ibprocs::isc_rollback_transaction(ignored, &holder.Transaction);
      });
    }
    StatusVector status;
    const auto started = Clock::now();
    const ISC_STATUS result = Make(call, s, status);
    took = Clock::now() - started;
    const std::string text = FailureOf(result, status);
    if (release.joinable()) {
      release.join();
      Detach(holder.Database);
    }
    std::printf("%s ended after %lld ms\n", NameOf(call),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return text;
  }

  static long long Milliseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  }

  static inline std::string bridgeSettings_;
  static inline std::string database_;
  static inline std::unique_ptr<SuiteServer> server_;
  static inline bool tableMade_ = false;

 private:
  // Prepares BusyRow, opens its cursor and fetches its one row.
  static ISC_STATUS FetchBusyRow(Session& s, ISC_STATUS* status) {
    isc_stmt_handle statement = 0;
    SqlDescriptor<1> columns = {SqlDescriptorVersion1, {}, sizeof columns, 1, 0, {}};
    ISC_LONG value = 0;
    short null = 0;
    ISC_STATUS result = ibprocs::isc_dsql_allocate_statement(status, &s.Database, &statement);
    if (result == 0) {
      result = ibprocs::isc_dsql_prepare(status, &s.Transaction, &statement, 0, BusyRow.c_str(),
                                         Dialect, columns.Pass());
    }
    columns.SqlVar[0].SqlType = SqlLong + 1;
    columns.SqlVar[0].SqlData = reinterpret_cast<char*>(&value);
    columns.SqlVar[0].SqlIndicator = &null;
    if (result == 0) {
      result = ibprocs::isc_dsql_execute(status, &s.Transaction, &statement, Dialect, nullptr);
    }
    if (result == 0) {
      result = ibprocs::isc_dsql_fetch(status, &statement, Dialect, columns.Pass());
    }
    if (result == 0 && value != 1) {
      ADD_FAILURE() << "the fetch read " << value << ", not 1";
    }
    return result;
  }
};

std::string CallName(const testing::TestParamInfo<LongCall>& info) { return NameOf(info.param); }

// ---- No statement timeout: long calls complete ---------------------------------------------

class LongStatements : public LongStatementFixture {
 protected:
  static void SetUpTestSuite() { SetUpServer("timeout = 4\n"); }
};

TEST_P(LongStatements, CompleteAndTheConnectionGoesOn) {
  Session s;
  Clock::duration took{};
  EXPECT_EQ(Run(GetParam(), took, s), "") << NameOf(GetParam());
  EXPECT_GE(Milliseconds(took), WorkMilliseconds - 500)
      << NameOf(GetParam()) << " did not take the time its work takes";
  // An information call needs the connection: the bridge left it open.
  dbroutines::DatabaseHandle = s.Database;
  EXPECT_NO_THROW(dbroutines::GetDatabaseVersion()) << "the connection did not go on";
  StatusVector status;
  EXPECT_TRUE(Succeeds(ibprocs::isc_commit_transaction(status, &s.Transaction), status));
  Detach(s.Database);
}

INSTANTIATE_TEST_SUITE_P(Calls, LongStatements,
                         testing::Values(LongCall::Statement, LongCall::Fetch, LongCall::LockWait),
                         CallName);

// ---- A statement timeout: long calls end in the bridge's text -------------------------------

constexpr int StatementLimitSeconds = 1;

class LongStatementsCutOff : public LongStatementFixture {
 protected:
  // A `timeout` far longer than the statement timeout: the statement timeout alone ends them.
  static void SetUpTestSuite() {
    SetUpServer("timeout = 20\nstatement_timeout = " + std::to_string(StatementLimitSeconds) +
                "\n");
  }

  static std::string CutOffText() {
    return Lines({"The server \"" + server_->Address() + "\" did not finish the statement within " +
                      std::to_string(StatementLimitSeconds) + " second; the connection was closed.",
                  "The time limit is the \"statement_timeout =\" setting of \"" + bridgeSettings_ +
                      "\" (0 for none)."});
  }
};

TEST_P(LongStatementsCutOff, EndInTheBridgesTextAtTheStatementTimeout) {
  Session s;
  Clock::duration took{};
  EXPECT_EQ(Run(GetParam(), took, s), CutOffText()) << NameOf(GetParam());
  EXPECT_GE(Milliseconds(took), StatementLimitSeconds * 1000 - 500)
      << NameOf(GetParam()) << " ended before the statement timeout";
  EXPECT_LT(Milliseconds(took), WorkMilliseconds - 500)
      << NameOf(GetParam()) << " was not cut off before its work was done";
  // The connection was closed; the detach lets go of the library's handles.
  StatusVector ignored;
  ibprocs::isc_detach_database(ignored, &s.Database);
}

INSTANTIATE_TEST_SUITE_P(Calls, LongStatementsCutOff,
                         testing::Values(LongCall::Statement, LongCall::Fetch, LongCall::LockWait),
                         CallName);

}  // namespace
