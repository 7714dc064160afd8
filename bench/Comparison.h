// How the benchmarks declare the table's rows: a figure of the program beside its reference,
// both measured in the same run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class Measure {
  Time,        // real time per iteration
  PeakMemory,  // the PeakMemoryCounter counter, in bytes
};

struct Row {
  std::string key;    // the two benchmarks are named key + "/program" and key + "/reference"
  std::string label;  // what the table calls the row
  Measure measure = Measure::Time;
  std::optional<double> goal;  // the highest ratio aimed at, when there is one
  // The lowest ratio aimed at, for a goal of a range ("flat"). The members from here on have
  // initializers of their own, so that rows may leave them out.
  std::optional<double> lowest = std::nullopt;
  // The benchmarks compared, when a row shares one with another row; empty for the key's own.
  std::string program = {};
  std::string reference = {};
};

// The names of a row's two benchmarks.
std::string ProgramName(const Row& row);
std::string ReferenceName(const Row& row);

inline constexpr const char* PeakMemoryCounter = "peak_rss_bytes";

// Adds a row to the table, in the order rows are added.
void AddRow(Row row);
const std::vector<Row>& Rows();

// True when the run was asked to be brief (--quick): it then only shows that every benchmark
// still runs, and its figures mean little.
bool Quick();

// The folder of the running benchmark program, with a trailing "/".
std::string ProgramDirectory();

// Makes "gds32.dll" beside the benchmark program name `library`, so that the program's loader,
// which looks beside the executable first, loads that library by the bare name. Returns false
// and sets `error` when the link cannot be made.
bool UseClientLibrary(const std::string& library, std::string& error);

// The bridge gds32.dll that the bridge's rows measure: this build's, or another build of it when
// IBAPITEST_BENCH_BRIDGE names one (to measure it against the same run's reference). Empty when
// this build has no bridge.
std::string BridgeLibrary();

// Registration functions of the benchmark files, called once from main in table order.
void RegisterLoading();
void RegisterRoutines();
void RegisterEngine();
void RegisterWindow();
void RegisterCheck();
void RegisterDescribe();
void RegisterFleet();
void RegisterOutputMemory();
void RegisterBridge();
void RegisterExporter();
void RegisterFloor();

}  // namespace bench
