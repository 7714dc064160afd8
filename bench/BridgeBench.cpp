// Statement-heavy work through the bridge gds32.dll against the same calls made on the Firebird
// client library directly, side by side in one run: prepared inserts, and a select that fetches
// many rows, on a private server on 127.0.0.1 and embedded.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/Comparison.h"
#include "interface/ClientInterface.h"
#include "interface/SqlDescriptor.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr int InsertsPerRound = 1000;
constexpr int RowsSelected = 10000;
constexpr unsigned short Dialect = 3;

// The calls the rounds make, resolved from one library file.
struct Calls {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name##_t name = nullptr;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name##_t name = nullptr;
#include "interface/EntryPoints.def"

  // Resolves every entry point of `path`; false with `error` set when something is missing.
  bool Load(const std::string& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      error = dlerror();
      return false;
    }
    bool found = true;
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  found = found && Resolve(library, name, #name, path, error);
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  found = found && Resolve(library, name, #name, path, error);
#include "interface/EntryPoints.def"
    return found;
  }

 private:
  template <typename Fn>
  static bool Resolve(void* library, Fn& function, const char* name, const std::string& path,
                      std::string& error) {
    void* symbol = dlsym(library, name);
    std::memcpy(&function, &symbol, sizeof function);
    if (function == nullptr) {
      error = path + " does not export " + name;
    }
    return function != nullptr;
  }
};

// Where the rounds run: a database name and the password that goes with SYSDBA.
struct Place {
  std::string Database;
  std::string Password;
  std::string Error;  // why there is none
};

// A copy of the fleet's template database on its first server, or in its embedded folder;
// made once per run (scripts/bench sets the fleet up). The tables are made by the first round.
Place MakePlace(bool remote) {
  Place place;
  const char* folder = std::getenv("IBAPITEST_BENCH_FLEET");
  const char* password = std::getenv("DatabasePassword");
  if (folder == nullptr || password == nullptr) {
    place.Error = "IBAPITEST_BENCH_FLEET names no fleet (scripts/bench sets one up)";
    return place;
  }
  const fs::path root = folder;
  std::string port;
  fs::path data;
  if (remote) {
    std::ifstream list(root / "servers.txt");
    std::string line;
    std::getline(list, line);
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      place.Error = "no servers in " + (root / "servers.txt").string();
      return place;
    }
    port = line.substr(0, tab);
    data = line.substr(tab + 1);
  } else {
    data = root / "embedded";
  }
  const fs::path file = data / "bridge-bench.fdb";
  std::error_code failed;
  fs::copy_file(root / "template.fdb", file, fs::copy_options::overwrite_existing, failed);
  if (failed) {
    place.Error = "cannot copy " + (root / "template.fdb").string() + ": " + failed.message();
    return place;
  }
  place.Database = remote ? "127.0.0.1/" + port + ":" + file.string() : file.string();
  place.Password = password;
  return place;
}

const Place& PlaceOf(bool remote) {
  static const Place server = MakePlace(true);
  static const Place embedded = MakePlace(false);
  return remote ? server : embedded;
}

// One attachment through `calls`, a transaction on it, and the failure text of the latest
// call; ends what it opened when it goes.
class Session {
 public:
  explicit Session(const Calls& calls) : calls_(calls) {}
  ~Session() {
    if (transaction_ != 0) {
      calls_.isc_rollback_transaction(status_, &transaction_);
    }
    if (statement_ != 0) {
      calls_.isc_dsql_free_statement(status_, &statement_, DsqlDrop);
    }
    if (database_ != 0) {
      calls_.isc_detach_database(status_, &database_);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Attach(const Place& place) {
    std::string parameters = {static_cast<char>(isc_dpb_version1),
                              static_cast<char>(isc_dpb_user_name), 6};
    parameters += "SYSDBA";
    parameters += static_cast<char>(isc_dpb_password);
    parameters += static_cast<char>(place.Password.size());
    parameters += place.Password;
    return Ok(calls_.isc_attach_database(status_, 0, place.Database.c_str(), &database_,
                                         static_cast<short>(parameters.size()), parameters.data()));
  }
  bool Start() {
    TTransactionBlock block = {&database_, 0, nullptr};
    return Ok(calls_.isc_start_multiple(status_, &transaction_, 1, &block));
  }
  bool Commit() { return Ok(calls_.isc_commit_transaction(status_, &transaction_)); }
  // Commits when `keep`, else rolls back; a commit that fails is rolled back.
  void End(bool keep) {
    if (!(keep && Commit()) && transaction_ != 0) {
      calls_.isc_rollback_transaction(status_, &transaction_);
    }
  }
  bool Execute(const char* sql) {
    return Ok(calls_.isc_dsql_execute_immediate(status_, &database_, &transaction_, 0, sql, Dialect,
                                                nullptr));
  }
  // Prepares `sql` on the session's one statement, with room for one column.
  bool Prepare(const char* sql) {
    columns_ = {SqlDescriptorVersion1, {}, sizeof columns_, 1, 0, {}};
    return Ok(calls_.isc_dsql_allocate_statement(status_, &database_, &statement_)) &&
           Ok(calls_.isc_dsql_prepare(status_, &transaction_, &statement_, 0, sql, Dialect,
                                      columns_.Pass()));
  }
  // Runs the prepared statement with `value` as its one integer parameter.
  bool ExecuteWith(ISC_LONG value) {
    SqlDescriptor<1> parameters = {SqlDescriptorVersion1, {}, sizeof parameters, 1, 1, {}};
    parameters.SqlVar[0].SqlType = SqlLong;
    parameters.SqlVar[0].SqlLength = sizeof value;
    parameters.SqlVar[0].SqlData = reinterpret_cast<char*>(&value);
    return Ok(
        calls_.isc_dsql_execute(status_, &transaction_, &statement_, Dialect, parameters.Pass()));
  }
  // Runs the prepared select and fetches every row; the number fetched, or nothing.
  std::optional<int> FetchAll() {
    ISC_LONG value = 0;
    short null = 0;
    columns_.SqlVar[0].SqlType = SqlLong + 1;
    columns_.SqlVar[0].SqlData = reinterpret_cast<char*>(&value);
    columns_.SqlVar[0].SqlIndicator = &null;
    if (!Ok(calls_.isc_dsql_execute(status_, &transaction_, &statement_, Dialect, nullptr))) {
      return std::nullopt;
    }
    int rows = 0;
    ISC_STATUS fetched = 0;
    while ((fetched = calls_.isc_dsql_fetch(status_, &statement_, Dialect, columns_.Pass())) == 0) {
      ++rows;
      benchmark::DoNotOptimize(value);
    }
    constexpr unsigned short Close = 1;
    if (fetched != FetchNoMoreRows ||
        !Ok(calls_.isc_dsql_free_statement(status_, &statement_, Close))) {
      return std::nullopt;
    }
    return rows;
  }

  // The library's text for the latest failure.
  std::string Failure() const {
    char buffer[1024] = {};
    const ISC_STATUS* cursor = status_;
    calls_.isc_interprete(buffer, &cursor);
    return buffer;
  }

 private:
  bool Ok(ISC_STATUS result) const { return result == 0; }

  const Calls& calls_;
  ISC_STATUS status_[20] = {};
  isc_db_handle database_ = 0;
  isc_tr_handle transaction_ = 0;
  isc_stmt_handle statement_ = 0;
  SqlDescriptor<1> columns_ = {};
};

// The library file of one side: the bridge, or Firebird's client library.
std::string LibraryOf(bool bridge) { return bridge ? BridgeLibrary() : "libfbclient.so.2"; }

// Opens a session on the place; false, with the benchmark skipped and why, when it cannot.
bool Open(benchmark::State& state, Calls& calls, Session& session, bool bridge, bool remote) {
  std::string error;
  const Place& place = PlaceOf(remote);
  if (bridge && LibraryOf(true).empty()) {
    error = "this build has no bridge gds32.dll";
  } else if (!place.Error.empty()) {
    error = place.Error;
  } else if (calls.Load(LibraryOf(bridge), error) && !session.Attach(place)) {
    error = "attach to " + place.Database + ": " + session.Failure();
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

// InsertsPerRound prepared inserts of one integer in one transaction.
void Inserts(benchmark::State& state, bool bridge, bool remote) {
  Calls calls;
  Session session(calls);
  if (!Open(state, calls, session, bridge, remote)) {
    return;
  }
  // The first session makes the table; the others find it there.
  if (session.Start()) {
    session.End(session.Execute("CREATE TABLE BRIDGE_INSERTS (X INTEGER)"));
  }
  if (!session.Start() || !session.Prepare("INSERT INTO BRIDGE_INSERTS (X) VALUES (?)") ||
      !session.Commit()) {
    state.SkipWithError(session.Failure().c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = session.Start();
    for (int row = 0; ok && row < InsertsPerRound; ++row) {
      ok = session.ExecuteWith(row);
    }
    if (!ok || !session.Commit()) {
      state.SkipWithError(session.Failure().c_str());
      break;
    }
  }
}

// A select of RowsSelected rows, every one fetched, in one transaction.
void Select(benchmark::State& state, bool bridge, bool remote) {
  Calls calls;
  Session session(calls);
  if (!Open(state, calls, session, bridge, remote)) {
    return;
  }
  // The first session makes and fills the table; the others find it full.
  bool made = false;
  if (session.Start()) {
    made = session.Execute("CREATE TABLE BRIDGE_SELECT (X INTEGER)");
    session.End(made);
  }
  if (made) {
    const std::string fill = "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " +
                             std::to_string(RowsSelected) +
                             ") DO BEGIN INSERT INTO BRIDGE_SELECT (X) VALUES (:I); I = I + 1; "
                             "END END";
    if (!session.Start() || !session.Execute(fill.c_str()) || !session.Commit()) {
      state.SkipWithError(session.Failure().c_str());
      return;
    }
  }
  if (!session.Start() || !session.Prepare("SELECT X FROM BRIDGE_SELECT")) {
    state.SkipWithError(session.Failure().c_str());
    return;
  }
  for (auto _ : state) {
    const std::optional<int> rows = session.FetchAll();
    if (rows != RowsSelected) {
      state.SkipWithError(rows ? "the select fetched another number of rows"
                               : session.Failure().c_str());
      break;
    }
  }
}

void Register(const std::string& key, const std::string& label,
              void (*round)(benchmark::State&, bool, bool), bool remote) {
  AddRow({key, label, Measure::Time, 1.10});
  const double seconds = Quick() ? 0.01 : 0.5;
  benchmark::RegisterBenchmark((key + "/program").c_str(), round, true, remote)
      ->MinTime(seconds)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((key + "/reference").c_str(), round, false, remote)
      ->MinTime(seconds)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

std::string BridgeLibrary() {
  const char* other = std::getenv("IBAPITEST_BENCH_BRIDGE");
  return other != nullptr && *other != '\0' ? other : BRIDGE_LIBRARY;
}

void RegisterBridge() {
  const std::string inserts = std::to_string(InsertsPerRound) + " prepared inserts";
  const std::string select = "a select fetching " + std::to_string(RowsSelected) + " rows";
  Register("BridgeInsertsServer", "bridge vs libfbclient: " + inserts + " (server on 127.0.0.1)",
           Inserts, true);
  Register("BridgeSelectServer", "bridge vs libfbclient: " + select + " (server on 127.0.0.1)",
           Select, true);
  Register("BridgeInsertsEmbedded", "bridge vs libfbclient: " + inserts + " (embedded)", Inserts,
           false);
  Register("BridgeSelectEmbedded", "bridge vs libfbclient: " + select + " (embedded)", Select,
           false);
}

}  // namespace bench
