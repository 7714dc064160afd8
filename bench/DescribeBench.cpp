// The check's description of a passing connection against one round trip on the same
// attachment: the connection query in an open transaction and the connection's facts, against
// an information call of one item; and the info step's call with the health items against the
// same call without them; on the embedded database that scripts/bench makes
// (IBAPITEST_BENCH_DATABASE) through Firebird's client library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bench/Comparison.h"
#include "check/run/AttachValues.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/Diagnose.h"
#include "check/run/OptionalCalls.h"
#include "ibprocs/ibprocs.h"
#include "platform/DynamicLoading.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One attachment to the bench database through libfbclient, with the report that the check's
// attach and info steps would leave for the description. Open while `error` is empty.
struct Attachment {
  HMODULE module = nullptr;
  check::OptionalCalls optional;
  isc_db_handle database = 0;
  check::Report report;
  std::string error;

  std::string copy;  // the database this attachment holds

  Attachment() {
    const char* given = std::getenv("IBAPITEST_BENCH_DATABASE");
    if (given == nullptr) {
      error = "IBAPITEST_BENCH_DATABASE names no database (scripts/bench makes one)";
      return;
    }
    // A copy of its own: this process's engine holds the file it opens until the process
    // ends, and the rows that start programs on the bench database would find it held.
    copy = std::string(given) + ".describe.fdb";
    std::error_code copied;
    std::filesystem::copy_file(given, copy, std::filesystem::copy_options::overwrite_existing,
                               copied);
    if (copied) {
      error = "cannot copy " + std::string(given) + ": " + copied.message();
      return;
    }
    const char* name = copy.c_str();
    module = LoadLibraryA("libfbclient.so.2");
    if (module == nullptr) {
      error = "cannot load libfbclient.so.2";
      return;
    }
    if (!Bind()) {
      return;
    }
    optional = check::ResolveOptionalCalls(module);
    report.Database.Name = name;
    report.Database.User = "SYSDBA";
    report.Library.Path = "libfbclient.so.2";
    const std::string parameters = check::AttachParameters("SYSDBA", std::nullopt, 30);
    StatusVector status = {};
    if (ibprocs::isc_attach_database(status, 0, name, &database,
                                     static_cast<short>(parameters.size()),
                                     parameters.data()) != 0) {
      error = std::string("cannot attach to ") + name;
      return;
    }
    unsigned char answer[check::FirstInfoBufferSize] = {};
    if (ibprocs::isc_database_info(status, &database, static_cast<short>(check::InfoItems.size()),
                                   reinterpret_cast<const char*>(check::InfoItems.data()),
                                   sizeof answer, reinterpret_cast<char*>(answer)) != 0) {
      error = "the information call failed";
      return;
    }
    check::ReadInfoAnswer(answer, sizeof answer, report.Database);
  }
  // Points the program's entry points at this library: the other benchmarks load theirs
  // through the same ones in between.
  bool Bind() {
    for (const ibprocs::EntryPoint& entry : ibprocs::EntryPoints) {
      const FARPROC address = GetProcAddress(module, entry.Name);
      std::memcpy(entry.Variable, &address, sizeof address);
      if (address == nullptr) {
        error = entry.MissingMessage;
        return false;
      }
    }
    return true;
  }
  ~Attachment() {
    StatusVector status = {};
    if (database != 0) {
      ibprocs::isc_detach_database(status, &database);
    }
    if (!copy.empty()) {
      std::error_code ignored;
      std::filesystem::remove(copy, ignored);
    }
  }
};

Attachment& Shared() {
  static Attachment attachment;
  return attachment;
}

bool Call(const char*, const std::function<ISC_STATUS(ISC_STATUS*)>& call) {
  StatusVector status = {};
  return call(status) == 0;
}

enum class Side { Description, OneRoundTrip };

// Each iteration in a transaction of its own, started and rolled back outside the time, as the
// description runs in the transaction step's: the time is that of the description (or of the
// one information call) alone.
void Describe(benchmark::State& state, Side side) {
  Attachment& a = Shared();
  if (a.error.empty()) {
    a.Bind();
  }
  if (!a.error.empty()) {
    state.SkipWithError(a.error.c_str());
    return;
  }
  const unsigned char item[] = {isc_info_page_size, isc_info_end};
  for (auto _ : state) {
    StatusVector status = {};
    isc_tr_handle transaction = 0;
    TTransactionBlock block = {&a.database, 0, nullptr};
    if (ibprocs::isc_start_multiple(status, &transaction, 1, &block) != 0) {
      state.SkipWithError("isc_start_multiple failed");
      break;
    }
    bool passed = true;
    const Clock::time_point start = Clock::now();
    if (side == Side::Description) {
      const check::ConnectionAnswer answer =
          check::QueryConnection(&a.database, &transaction, a.optional.isc_dsql_exec_immed2, Call);
      const check::DiagnosisResult result = check::DescribeConnection(a.report, answer);
      passed = answer.AuthMethod.has_value() && result.Connection.has_value();
      benchmark::DoNotOptimize(result);
    } else {
      char buffer[32] = {};
      passed = ibprocs::isc_database_info(status, &a.database, sizeof item,
                                          reinterpret_cast<const char*>(item), sizeof buffer,
                                          buffer) == 0;
      benchmark::DoNotOptimize(buffer);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ibprocs::isc_rollback_transaction(status, &transaction);
    if (!passed) {
      state.SkipWithError(side == Side::Description ? "the description found no login method"
                                                    : "the information call failed");
      break;
    }
  }
}

// The info step's one call and the reading of its answer, with the health items or with the
// description's alone: the health must add nothing measurable to a passing run.
void InfoStep(benchmark::State& state, bool health) {
  Attachment& a = Shared();
  if (a.error.empty()) {
    a.Bind();
  }
  if (!a.error.empty()) {
    state.SkipWithError(a.error.c_str());
    return;
  }
  const unsigned char* items = health ? check::CheckInfoItems.data() : check::InfoItems.data();
  const std::size_t count = health ? check::CheckInfoItems.size() : check::InfoItems.size();
  for (auto _ : state) {
    StatusVector status = {};
    unsigned char answer[check::FirstInfoBufferSize] = {};
    check::DatabaseFacts facts = a.report.Database;
    const Clock::time_point start = Clock::now();
    const bool passed =
        ibprocs::isc_database_info(status, &a.database, static_cast<short>(count),
                                   reinterpret_cast<const char*>(items), sizeof answer,
                                   reinterpret_cast<char*>(answer)) == 0 &&
        !check::ReadInfoAnswer(answer, sizeof answer, facts);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(facts);
    if (!passed || (health && !facts.Health.NextTransaction)) {
      state.SkipWithError("the information call failed, or left the health unread");
      break;
    }
  }
}

void Register(const char* name, Side side) {
  benchmark::RegisterBenchmark(name, Describe, side)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

void RegisterDescribe() {
  // At most one round trip's worth: the description's one call to the engine, with the local
  // work of naming the facts and reading the client's settings, at most half a call more.
  AddRow({"Describe",
          "ibapicheck: description of a passing connection vs one information call (embedded)",
          Measure::Time, 1.5});
  Register("Describe/program", Side::Description);
  Register("Describe/reference", Side::OneRoundTrip);
  // The health's twenty items in the same call: within a tenth of the call without them.
  AddRow({"InfoHealth",
          "ibapicheck: the info step's call with the health items vs without them (embedded)",
          Measure::Time, 1.1});
  for (const bool health : {true, false}) {
    benchmark::RegisterBenchmark(health ? "InfoHealth/program" : "InfoHealth/reference", InfoStep,
                                 health)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace bench
