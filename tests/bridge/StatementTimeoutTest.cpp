// The bridge's time bound on every statement and blob call: one row per call, each made on an
// attachment to a real server that the test stops (SIGSTOP) just before the call, with a
// timeout and a statement timeout of 2 seconds each. Each row ends in the bridge's own text within
// the bound; a call that the client library answers by itself ends at once, and the handle it
// issued or kept is still bounded: the row's next call on it, which needs the server, ends in the
// bridge's text.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

constexpr int TimeoutSeconds = 2;
constexpr unsigned short Dialect = 3;
constexpr const char* Select = "SELECT B FROM T";

// A one-column XSQLDA (version 1) as the client library reads and fills it.
struct SqlColumn {
  short Type;
  short Scale;
  short SubType;
  short Length;
  char* Data;
  short* Null;
  short NameLength;
  char Name[32];
  short RelationLength;
  char Relation[32];
  short OwnerLength;
  char Owner[32];
  short AliasLength;
  char Alias[32];
};
struct OneColumnArea {
  short Version = 1;
  char Id[8] = {};
  ISC_LONG Size = sizeof(OneColumnArea);
  short Allocated = 1;
  short Used = 0;
  SqlColumn Column = {};
};

// What a row's call works on, made while the server still answers.
struct Session {
  isc_db_handle Database = 0;
  isc_tr_handle Transaction = 0;
  isc_stmt_handle Statement = 0;
  isc_blob_handle Blob = 0;
  std::uint32_t BlobId[2] = {};
  short Null = 0;
  OneColumnArea Columns;     // Select's column
  OneColumnArea Parameters;  // its parameters (it has none)
  char Segment[64] = {};
  unsigned short SegmentLength = 0;

  XSQLDA* Area() { return reinterpret_cast<XSQLDA*>(&Columns); }
  ISC_QUAD* Id() { return reinterpret_cast<ISC_QUAD*>(BlobId); }
};

// How far a row's session is taken before the server is stopped; each stage includes the ones
// before it.
enum class Stage {
  Attached,        // an attachment and a transaction
  Allocated,       // and a statement
  PreparedUpdate,  // the statement prepared as an UPDATE
  PreparedSelect,  // the statement prepared as Select
  Executed,        // Select's cursor open
  BlobIdRead,      // its first row fetched: the blob's id
  BlobOpened,      // the blob opened
};

using Call = std::function<ISC_STATUS(Session&, ISC_STATUS*)>;

// One call the bridge must bound. `Local`: the client library answers it without the server,
// so it ends at once, and `Next` (which needs the server) is the one that ends in the text.
// `Statement`: the call that ends in the text runs or fetches a statement, which the
// statement timeout bounds.
struct BoundedRow {
  const char* Name;
  Stage Before;
  Call Action;
  bool Local = false;
  Call Next = nullptr;
  bool Statement = false;
};

void PrintTo(const BoundedRow& row, std::ostream* out) { *out << row.Name; }

ISC_STATUS Allocate(Session& s, ISC_STATUS* status) {
  return ibprocs::isc_dsql_allocate_statement(status, &s.Database, &s.Statement);
}
ISC_STATUS PrepareSelect(Session& s, ISC_STATUS* status) {
  return ibprocs::isc_dsql_prepare(status, &s.Transaction, &s.Statement, 0, Select, Dialect,
                                   s.Area());
}
ISC_STATUS Execute(Session& s, ISC_STATUS* status) {
  return ibprocs::isc_dsql_execute(status, &s.Transaction, &s.Statement, Dialect, nullptr);
}
ISC_STATUS Fetch(Session& s, ISC_STATUS* status) {
  return ibprocs::isc_dsql_fetch(status, &s.Statement, Dialect, s.Area());
}
// Opens Select's cursor and reads its first row: the library sends the open only with the
// first fetch, which waits for the server.
ISC_STATUS ExecuteAndFetch(Session& s, ISC_STATUS* status) {
  const ISC_STATUS result = Execute(s, status);
  return result != 0 ? result : Fetch(s, status);
}
ISC_STATUS OpenBlob(Session& s, ISC_STATUS* status) {
  return ibprocs::isc_open_blob2(status, &s.Database, &s.Transaction, &s.Blob, s.Id(), 0, nullptr);
}
ISC_STATUS GetSegment(Session& s, ISC_STATUS* status) {
  return ibprocs::isc_get_segment(status, &s.Blob, &s.SegmentLength, sizeof s.Segment, s.Segment);
}
ISC_STATUS DatabaseInfo(Session& s, ISC_STATUS* status) {
  const char items[] = {12, 1};  // the version, then the end
  char answer[128];
  return ibprocs::isc_database_info(status, &s.Database, sizeof items, items, sizeof answer,
                                    answer);
}

const BoundedRow Rows[] = {
    {"isc_dsql_allocate_statement", Stage::Attached, Allocate, true, PrepareSelect},
    {"isc_dsql_prepare", Stage::Allocated, PrepareSelect},
    {"isc_dsql_execute", Stage::PreparedUpdate, Execute, false, nullptr, true},
    {"isc_dsql_set_cursor_name", Stage::PreparedSelect,
     [](Session& s, ISC_STATUS* status) {
       return ibprocs::isc_dsql_set_cursor_name(status, &s.Statement, "C1", 0);
     }},
    {"isc_dsql_describe", Stage::PreparedSelect,
     [](Session& s, ISC_STATUS* status) {
       return ibprocs::isc_dsql_describe(status, &s.Statement, Dialect, s.Area());
     },
     true, ExecuteAndFetch, true},
    {"isc_dsql_describe_bind", Stage::PreparedSelect,
     [](Session& s, ISC_STATUS* status) {
       return ibprocs::isc_dsql_describe_bind(status, &s.Statement, Dialect,
                                              reinterpret_cast<XSQLDA*>(&s.Parameters));
     },
     true, ExecuteAndFetch, true},
    {"isc_dsql_fetch", Stage::Executed, Fetch, false, nullptr, true},
    {"isc_dsql_free_statement (close)", Stage::Executed,
     [](Session& s, ISC_STATUS* status) {
       return ibprocs::isc_dsql_free_statement(status, &s.Statement, 1);
     },
     true, ExecuteAndFetch, true},
    {"isc_dsql_free_statement (drop)", Stage::Executed,
     [](Session& s, ISC_STATUS* status) {
       return ibprocs::isc_dsql_free_statement(status, &s.Statement, 2);
     },
     true, DatabaseInfo},
    {"isc_dsql_sql_info", Stage::PreparedSelect,
     [](Session& s, ISC_STATUS* status) {
       const char items[] = {21, 1};  // the statement's type, then the end
       char answer[64];
       return ibprocs::isc_dsql_sql_info(status, &s.Statement, sizeof items, items, sizeof answer,
                                         answer);
     },
     true, ExecuteAndFetch, true},
    {"isc_open_blob", Stage::BlobIdRead,
     [](Session& s, ISC_STATUS* status) {
       return ibprocs::isc_open_blob(status, &s.Database, &s.Transaction, &s.Blob, s.Id());
     }},
    {"isc_open_blob2", Stage::BlobIdRead, OpenBlob},
    {"isc_get_segment", Stage::BlobOpened, GetSegment},
    {"isc_close_blob", Stage::BlobOpened,
     [](Session& s, ISC_STATUS* status) { return ibprocs::isc_close_blob(status, &s.Blob); }, true,
     DatabaseInfo},
    {"isc_blob_info", Stage::BlobOpened,
     [](Session& s, ISC_STATUS* status) {
       const char items[] = {6, 1};  // the blob's total length, then the end
       char answer[64];
       return ibprocs::isc_blob_info(status, &s.Blob, sizeof items, items, sizeof answer, answer);
     }},
};

// The library's or the bridge's text of a failed call, or empty when it succeeded.
std::string FailureOf(ISC_STATUS result, const ISC_STATUS* status) {
  if (result == 0) {
    return {};
  }
  return RaisedMessage([status] { dbroutines::RaiseStatusError(status); });
}

long long Milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

class StatementsOnAStoppedServer : public testing::TestWithParam<BoundedRow> {
 protected:
  static void SetUpTestSuite() {
    ibprocs::LoadClientLibrary();
    bridgeSettings_ = LoadedLibraryFolder() + "/gds32.conf";
    folder_ = std::make_unique<TemporaryFolder>();
    password_ = NewPassword();
    server_ = std::make_unique<FirebirdServer>();
    started_ = server_->Start(folder_->Path(), password_, folder_->Path() + "/data/x.fdb");
    if (!started_) {
      return;
    }
    serverText_ = "127.0.0.1/" + std::to_string(server_->Port());
    WriteFile(bridgeSettings_, "timeout = " + std::to_string(TimeoutSeconds) +
                                   "\nstatement_timeout = " + std::to_string(TimeoutSeconds) +
                                   "\nd: = " + serverText_ + ":" + folder_->Path() + "/data\n");
    tableMade_ = MakeTable();
  }

  static void TearDownTestSuite() {
    server_->Stop();
    std::error_code ignored;
    std::filesystem::remove(bridgeSettings_, ignored);
    server_.reset();
    folder_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(started_) << "the server did not start";
    ASSERT_TRUE(tableMade_) << "the test's table could not be made";
  }

  void TearDown() override { server_->Resume(); }

  // Makes the table whose one row's blob the blob rows read, with isql-fb: the bridge reads
  // its settings, with their short timeout, only at the first row's attach, and Firebird's
  // library is not loaded before the bridge's (ThreadSanitizer cannot see a library unloaded
  // that its suppressions name). The password goes in on isql-fb's input, never on its
  // command line, and never into a message.
  static bool MakeTable() {
    const std::string database = serverText_ + ":" + folder_->Path() + "/data/x.fdb";
    const ProgramRun run =
        RunProgram({ISQL_PROGRAM, "-q", "-bail"}, {},
                   "CONNECT '" + database + "' USER 'SYSDBA' PASSWORD '" + password_ +
                       "';\nCREATE TABLE T (I INTEGER, B BLOB SUB_TYPE TEXT);\nCOMMIT;\n"
                       "INSERT INTO T VALUES (1, 'the text of the blob');\nCOMMIT;\n",
                   std::chrono::seconds(60));
    std::string output = run.Output;
    for (auto at = output.find(password_); at != std::string::npos; at = output.find(password_)) {
      output.replace(at, password_.size(), "<password>");
    }
    EXPECT_EQ(run.ExitCode, 0) << "isql-fb could not make the table: " << output;
    return run.ExitCode == 0;
  }

  static bool Succeeds(const char* call, ISC_STATUS result, const ISC_STATUS* status) {
    const std::string failure = FailureOf(result, status);
    EXPECT_EQ(failure, "") << call << " failed while the server still answered";
    return failure.empty();
  }

  // Attaches to drive d: through the bridge and starts a transaction there.
  static bool Begin(Session& s, ISC_STATUS* status) {
    try {
      s.Database = dbroutines::AttachDatabase("d:\\x.fdb", "SYSDBA", password_);
    } catch (const Exception& error) {
      ADD_FAILURE() << "the attach failed: " << error.Message();
      return false;
    }
    return Succeeds(
        "isc_start_transaction",
        ibprocs::isc_start_transaction(status, &s.Transaction, 1, &s.Database, 0, nullptr), status);
  }

  // Takes `s` to `stage` while the server answers.
  static bool Reach(Session& s, Stage stage) {
    StatusVector status;
    if (!Begin(s, status)) {
      return false;
    }
    const auto upTo = [stage](Stage step) {
      return static_cast<int>(step) <= static_cast<int>(stage);
    };
    if (upTo(Stage::Allocated) &&
        !Succeeds("isc_dsql_allocate_statement", Allocate(s, status), status)) {
      return false;
    }
    if (stage == Stage::PreparedUpdate) {
      return Succeeds("isc_dsql_prepare",
                      ibprocs::isc_dsql_prepare(status, &s.Transaction, &s.Statement, 0,
                                                "UPDATE T SET I = I", Dialect, nullptr),
                      status);
    }
    if (upTo(Stage::PreparedSelect) &&
        !Succeeds("isc_dsql_prepare", PrepareSelect(s, status), status)) {
      return false;
    }
    // The prepare described Select's one column, the blob's id; a fetch reads it here.
    s.Columns.Column.Data = reinterpret_cast<char*>(s.BlobId);
    s.Columns.Column.Null = &s.Null;
    if (upTo(Stage::Executed) && !Succeeds("isc_dsql_execute", Execute(s, status), status)) {
      return false;
    }
    if (upTo(Stage::BlobIdRead) && !Succeeds("isc_dsql_fetch", Fetch(s, status), status)) {
      return false;
    }
    if (upTo(Stage::BlobOpened) && !Succeeds("isc_open_blob2", OpenBlob(s, status), status)) {
      return false;
    }
    return true;
  }

  // Lets the server go on and detaches the session, whose connection the bridge closed: the
  // library then lets go of its statement and blob too, which it would otherwise trip over
  // when the process ends.
  static void End(Session& s) {
    server_->Resume();
    StatusVector ignored;
    ibprocs::isc_detach_database(ignored, &s.Database);
  }

  // The bridge's text for a call that the timeout ended, or the statement timeout.
  static std::string TimedOutText(bool statement) {
    return Lines(
        {"The server \"" + serverText_ + "\"" +
             (statement ? " did not finish the statement within " : " did not answer within ") +
             std::to_string(TimeoutSeconds) + " seconds; the connection was closed.",
         std::string("The time limit is the \"") + (statement ? "statement_timeout" : "timeout") +
             " =\" setting of \"" + bridgeSettings_ + "\" (0 for none)."});
  }

  // Makes `call` on `s` and expects the bridge's text within the bound: not before the
  // timeout, and well before a call that nothing bounds would end (never, on a stopped server).
  static void ExpectTimedOut(const char* name, const Call& call, bool statement, Session& s) {
    StatusVector status;
    const auto started = Clock::now();
    const ISC_STATUS result = call(s, status);
    const long long waited = Milliseconds(Clock::now() - started);
    EXPECT_EQ(FailureOf(result, status), TimedOutText(statement)) << name;
    EXPECT_GE(waited, TimeoutSeconds * 1000 - 500) << name << " ended before the time limit";
    EXPECT_LT(waited, TimeoutSeconds * 1000 + 5000) << name << " ended long after the limit";
    std::printf("%s ended after %lld ms\n", name, waited);
  }

  static inline std::string bridgeSettings_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string password_;
  static inline std::string serverText_;
  static inline std::unique_ptr<FirebirdServer> server_;
  static inline bool started_ = false;
  static inline bool tableMade_ = false;
};

TEST_P(StatementsOnAStoppedServer, EndWithTheBridgesTextWithinTheBound) {
  const BoundedRow& row = GetParam();
  Session s;
  ASSERT_TRUE(Reach(s, row.Before)) << "the session for " << row.Name << " could not be made";
  server_->Pause();
  if (!row.Local) {
    ExpectTimedOut(row.Name, row.Action, row.Statement, s);
    End(s);
    return;
  }
  StatusVector status;
  const auto started = Clock::now();
  const ISC_STATUS result = row.Action(s, status);
  const long long waited = Milliseconds(Clock::now() - started);
  EXPECT_EQ(FailureOf(result, status), "") << row.Name << " on a stopped server";
  EXPECT_LT(waited, 1000) << row.Name << " waited for the stopped server";
  ExpectTimedOut((std::string(row.Name) + ", then the next call").c_str(), row.Next, row.Statement,
                 s);
  End(s);
}

INSTANTIATE_TEST_SUITE_P(Rows, StatementsOnAStoppedServer, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<BoundedRow>& row) {
                           std::string name;
                           for (const char* c = row.param.Name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '_') {
                               name += *c;
                             } else if (name.back() != '_') {
                               name += '_';
                             }
                           }
                           while (name.back() == '_') {
                             name.pop_back();
                           }
                           return name;
                         });

}  // namespace
