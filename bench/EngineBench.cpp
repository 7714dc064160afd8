// End to end on the real engine: attach, the version and site items and a transaction start
// through the program's routines and the bridge gds32.dll, against the same calls made directly
// on the Firebird client library. Both use the embedded database that scripts/bench makes for
// the run and names in IBAPITEST_BENCH_DATABASE.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/Comparison.h"
#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "sysutils/Exception.h"

namespace bench {
namespace {

// The embedded engine trusts the user name and ignores the password.
const std::string User = "SYSDBA";
const std::string Password = "benchmark";

// The database made for the run, or null when the run has none.
const char* Database() { return std::getenv("IBAPITEST_BENCH_DATABASE"); }

// The 26 entry points, resolved from the Firebird client library itself, one member per row
// of EntryPoints.def, named as the entry point.
struct DirectClient {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name##_t name = nullptr;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name##_t name = nullptr;
#include "interface/EntryPoints.def"

  // Resolves every entry point; returns false with `error` set when the library or one of
  // them is missing.
  bool Load(std::string& error) {
    void* library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      error = dlerror();
      return false;
    }
    // Stops at the first missing entry point, as the program's loader does.
    bool found = true;
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  found = found && Resolve(library, name, #name, error);
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  found = found && Resolve(library, name, #name, error);
#include "interface/EntryPoints.def"
    return found;
  }

 private:
  template <typename Fn>
  static bool Resolve(void* library, Fn& function, const char* name, std::string& error) {
    void* symbol = dlsym(library, name);
    std::memcpy(&function, &symbol, sizeof function);
    if (function == nullptr) {
      error = std::string("libfbclient.so.2 does not export ") + name;
    }
    return function != nullptr;
  }
};

// The status vector's text, through the formatter of the library that filled it.
std::string StatusText(isc_interprete_t interprete, const ISC_STATUS* status) {
  if (interprete == nullptr) {
    return "the client library refused a call";
  }
  char buffer[1024] = {};
  const ISC_STATUS* cursor = status;
  interprete(buffer, &cursor);
  return buffer;
}

// The parameter buffer of both rounds: the user name and the password items.
std::string ParameterBuffer() {
  std::string parameters = {static_cast<char>(isc_dpb_version1),
                            static_cast<char>(isc_dpb_user_name), static_cast<char>(User.size())};
  parameters += User;
  parameters += static_cast<char>(isc_dpb_password);
  parameters += static_cast<char>(Password.size());
  parameters += Password;
  return parameters;
}

// The process's first attachment starts the embedded engine, which both sides share; one
// untimed attachment, once per process, keeps that start out of whichever side runs first.
// Returns false with `error` set when it fails.
bool StartEngineOnce(std::string& error) {
  static bool started = false;
  if (started) {
    return true;
  }
  DirectClient client;
  if (!client.Load(error)) {
    return false;
  }
  const std::string parameters = ParameterBuffer();
  StatusVector status;
  isc_db_handle database = 0;
  if (client.isc_attach_database(status, 0, Database(), &database,
                                 static_cast<short>(parameters.size()), parameters.data()) != 0) {
    error = "the embedded engine refused the first attachment";
    return false;
  }
  client.isc_detach_database(status, &database);
  started = true;
  return true;
}

// One round through the program: the routines as the window's commands call them.
void ProgramRound(benchmark::State& state) {
  std::string error;
  if (Database() == nullptr) {
    state.SkipWithError("IBAPITEST_BENCH_DATABASE names no database (scripts/bench makes one)");
  } else if (std::strlen(BRIDGE_LIBRARY) == 0) {
    state.SkipWithError("this build has no bridge gds32.dll");
  } else if (!UseClientLibrary(BRIDGE_LIBRARY, error) || !StartEngineOnce(error)) {
    state.SkipWithError(error.c_str());
  }
  if (state.error_occurred()) {
    return;
  }
  try {
    ibprocs::LoadClientLibrary();
    // A stand-in left loaded under the same path would answer in the bridge's place.
    if (GetProcAddress(ibprocs::ClientLibraryHandle, "standin_reset") != nullptr) {
      state.SkipWithError("the gds32.dll loaded is the stand-in, not the bridge");
      return;
    }
    const std::string path = Database();
    for (auto _ : state) {
      dbroutines::DatabaseHandle = dbroutines::AttachDatabase(path, User, Password);
      benchmark::DoNotOptimize(dbroutines::GetDatabaseVersion());
      benchmark::DoNotOptimize(dbroutines::GetDatabaseSite());
      dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr};
      dbroutines::TransactionHandle = dbroutines::StartTransaction(&dbroutines::TransactionBlock);

      // The program never ends what it starts; the benchmark does, outside the timing.
      state.PauseTiming();
      StatusVector status;
      ibprocs::isc_rollback_transaction(status, &dbroutines::TransactionHandle);
      ibprocs::isc_detach_database(status, &dbroutines::DatabaseHandle);
      state.ResumeTiming();
    }
  } catch (const Exception& failure) {
    state.SkipWithError(failure.Message().c_str());
  }
}

// The same round written directly on the Firebird client library.
void DirectRound(benchmark::State& state) {
  DirectClient client;
  std::string error;
  if (Database() == nullptr) {
    state.SkipWithError("IBAPITEST_BENCH_DATABASE names no database (scripts/bench makes one)");
    return;
  }
  if (!client.Load(error) || !StartEngineOnce(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = Database();
  const std::string parameters = ParameterBuffer();
  const auto length = static_cast<short>(parameters.size());
  const char versionItem[1] = {static_cast<char>(isc_info_version)};
  const char siteItem[1] = {static_cast<char>(isc_info_db_id)};
  char result[1024];
  for (auto _ : state) {
    StatusVector status;
    isc_db_handle database = 0;
    isc_tr_handle transaction = 0;
    TTransactionBlock block = {&database, 0, nullptr};
    if (client.isc_attach_database(status, 0, path.c_str(), &database, length, parameters.data()) !=
            0 ||
        client.isc_database_info(status, &database, 1, versionItem, sizeof result, result) != 0 ||
        client.isc_database_info(status, &database, 1, siteItem, sizeof result, result) != 0 ||
        client.isc_start_multiple(status, &transaction, 1, &block) != 0) {
      state.SkipWithError(StatusText(client.isc_interprete, status).c_str());
      break;
    }
    benchmark::DoNotOptimize(result);

    state.PauseTiming();
    client.isc_rollback_transaction(status, &transaction);
    client.isc_detach_database(status, &database);
    state.ResumeTiming();
  }
}

}  // namespace

void RegisterEngine() {
  AddRow({"Engine",
          "end to end: attach, 2 items, start via routines + bridge vs libfbclient (embedded)",
          Measure::Time, 1.02});
  // A round takes milliseconds and varies with the engine's own work, so each repetition runs
  // longer than the default.
  const double seconds = Quick() ? 0.01 : 0.5;
  benchmark::RegisterBenchmark("Engine/program", ProgramRound)
      ->MinTime(seconds)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Engine/reference", DirectRound)
      ->MinTime(seconds)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
