// Each database routine on the stand-in against the bare client call it wraps: the difference
// is the routine's own cost per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/Comparison.h"
#include "clientlib/standin/StandinControl.h"
#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "interface/ClientCodes.h"
#include "sysutils/Exception.h"

namespace bench {
namespace {

// The stand-in keeps a record of every call, so its script and records are cleared after this
// many iterations, with the timer stopped.
constexpr int Batch = 1024;
constexpr int MessagesPerVector = 20;

const std::string Path = "/bench/employee.gdb";
const std::string User = "sysdba";
const std::string Password = "benchmark";

// The stand-in's controls, resolved from the library that the program's loader loaded.
struct Standin {
  decltype(&standin_reset) reset = nullptr;
  decltype(&standin_script_message) scriptMessage = nullptr;

  // Loads the stand-in through the program's loader. Throws std::runtime_error when it cannot.
  Standin() {
    std::string error;
    if (!UseClientLibrary(STANDIN_LIBRARY, error)) {
      throw std::runtime_error(error);
    }
    ibprocs::LoadClientLibrary();
    reset = reinterpret_cast<decltype(reset)>(
        GetProcAddress(ibprocs::ClientLibraryHandle, "standin_reset"));
    scriptMessage = reinterpret_cast<decltype(scriptMessage)>(
        GetProcAddress(ibprocs::ClientLibraryHandle, "standin_script_message"));
    if (reset == nullptr || scriptMessage == nullptr) {
      throw std::runtime_error("the stand-in does not export its controls");
    }
  }
  ~Standin() { ibprocs::FreeClientLibrary(); }

  // Clears the stand-in and attaches, as the window does before the other commands.
  void ResetAndAttach() const {
    reset();
    dbroutines::DatabaseHandle = dbroutines::AttachDatabase(Path, User, Password);
    dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr};
  }

  // Queues the messages of one failed call's vector.
  void ScriptVector() const {
    reset();
    for (int i = 0; i < MessagesPerVector; ++i) {
      const std::string message = "message " + std::to_string(i + 1) +
                                  " of the vector: I/O error during \"open\" operation for file";
      scriptMessage(message.data(), static_cast<int>(message.size()));
    }
  }
};

// Runs `body` once per iteration, calling `refill` first and then after every `every`
// iterations with the timer stopped. Any failure to set up skips the benchmark.
template <typename Refill, typename Body>
void RunBatched(benchmark::State& state, int every, Refill refill, Body body) {
  try {
    const Standin standin;
    (standin.*refill)();
    int left = every;
    for (auto _ : state) {
      body();
      if (--left == 0) {
        state.PauseTiming();
        (standin.*refill)();
        state.ResumeTiming();
        left = every;
      }
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void ProgramAttach(benchmark::State& state) {
  RunBatched(state, Batch, &Standin::ResetAndAttach,
             [] { benchmark::DoNotOptimize(dbroutines::AttachDatabase(Path, User, Password)); });
}

void BareAttach(benchmark::State& state) {
  char name[256] = {};
  std::memcpy(name, Path.data(), Path.size());
  char parameters[1024] = {isc_dpb_version1, isc_dpb_user_name, static_cast<char>(User.size())};
  std::size_t at = 3;
  std::memcpy(parameters + at, User.data(), User.size());
  at += User.size();
  parameters[at++] = isc_dpb_password;
  parameters[at++] = static_cast<char>(Password.size());
  std::memcpy(parameters + at, Password.data(), Password.size());
  at += Password.size();
  const auto length = static_cast<short>(at);
  RunBatched(state, Batch, &Standin::ResetAndAttach, [&] {
    StatusVector status;
    isc_db_handle handle = 0;
    benchmark::DoNotOptimize(
        ibprocs::isc_attach_database(status, 0, name, &handle, length, parameters));
    benchmark::DoNotOptimize(handle);
  });
}

void ProgramStart(benchmark::State& state) {
  RunBatched(state, Batch, &Standin::ResetAndAttach, [] {
    benchmark::DoNotOptimize(dbroutines::StartTransaction(&dbroutines::TransactionBlock));
  });
}

void BareStart(benchmark::State& state) {
  RunBatched(state, Batch, &Standin::ResetAndAttach, [] {
    StatusVector status;
    isc_tr_handle handle = 0;
    benchmark::DoNotOptimize(
        ibprocs::isc_start_multiple(status, &handle, 1, &dbroutines::TransactionBlock));
    benchmark::DoNotOptimize(handle);
  });
}

void ProgramVersion(benchmark::State& state) {
  RunBatched(state, Batch, &Standin::ResetAndAttach,
             [] { benchmark::DoNotOptimize(dbroutines::GetDatabaseVersion()); });
}

void ProgramSite(benchmark::State& state) {
  RunBatched(state, Batch, &Standin::ResetAndAttach,
             [] { benchmark::DoNotOptimize(dbroutines::GetDatabaseSite()); });
}

template <unsigned char Item>
void BareInfo(benchmark::State& state) {
  RunBatched(state, Batch, &Standin::ResetAndAttach, [] {
    const char items[1] = {static_cast<char>(Item)};
    char result[1024];
    StatusVector status;
    benchmark::DoNotOptimize(
        ibprocs::isc_database_info(status, &dbroutines::DatabaseHandle, 1, items, 1024, result));
    benchmark::DoNotOptimize(result);
  });
}

// The stand-in yields a queued message until none is left, so every iteration needs a vector
// of its own, queued with the timer stopped.
void ProgramStatusError(benchmark::State& state) {
  RunBatched(state, 1, &Standin::ScriptVector, [] {
    StatusVector status = {1, client_codes::isc_io_error, 0};
    try {
      dbroutines::RaiseStatusError(status);
    } catch (const Exception& error) {
      benchmark::DoNotOptimize(error.Message().data());
    }
  });
}

void BareStatusError(benchmark::State& state) {
  RunBatched(state, 1, &Standin::ScriptVector, [] {
    StatusVector status = {1, client_codes::isc_io_error, 0};
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    while (ibprocs::isc_interprete(buffer, &cursor) != 0) {
      benchmark::DoNotOptimize(buffer);
    }
  });
}

void Pair(const char* key, const char* label, void (*program)(benchmark::State&),
          void (*reference)(benchmark::State&)) {
  AddRow({key, label, Measure::Time, std::nullopt});
  benchmark::RegisterBenchmark((std::string(key) + "/program").c_str(), program);
  benchmark::RegisterBenchmark((std::string(key) + "/reference").c_str(), reference);
}

}  // namespace

void RegisterRoutines() {
  Pair("AttachDatabase", "AttachDatabase vs isc_attach_database (stand-in)", ProgramAttach,
       BareAttach);
  Pair("StartTransaction", "StartTransaction vs isc_start_multiple (stand-in)", ProgramStart,
       BareStart);
  Pair("GetDatabaseVersion", "GetDatabaseVersion vs isc_database_info (stand-in)", ProgramVersion,
       BareInfo<isc_info_version>);
  Pair("GetDatabaseSite", "GetDatabaseSite vs isc_database_info (stand-in)", ProgramSite,
       BareInfo<isc_info_db_id>);
  Pair("RaiseStatusError", "RaiseStatusError vs isc_interprete loop, 20 messages (stand-in)",
       ProgramStatusError, BareStatusError);
}

}  // namespace bench
