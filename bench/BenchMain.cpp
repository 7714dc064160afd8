// The benchmark program's entry: runs every comparison and prints one table, each figure of the
// program beside its reference and their ratio, with the machine it ran on.
#include <benchmark/benchmark.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/Comparison.h"
#include "platform/posix/PosixProgramPath.h"

namespace bench {
namespace {

std::vector<Row>& RowList() {
  static std::vector<Row> rows;
  return rows;
}

bool quick = false;

// One benchmark's figures over its repetitions: real seconds per iteration and the
// peak-memory counter, when it sets one.
struct Figure {
  std::vector<double> seconds;
  std::vector<double> bytes;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The spread of the repetitions: their standard deviation as a share of their mean.
double Spread(const std::vector<double>& values) {
  double mean = 0;
  for (const double value : values) {
    mean += value;
  }
  mean /= static_cast<double>(values.size());
  double squares = 0;
  for (const double value : values) {
    squares += (value - mean) * (value - mean);
  }
  return values.size() > 1 && mean > 0
             ? std::sqrt(squares / static_cast<double>(values.size() - 1)) / mean
             : 0;
}

std::string WithSpread(const std::string& median, const std::vector<double>& values) {
  if (values.size() < 2) {
    return median;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s ±%.0f%%", median.c_str(), Spread(values) * 100);
  return text;
}

std::string FormatTime(double seconds) {
  char text[32];
  if (seconds < 1e-6) {
    std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
  } else if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.2f µs", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  }
  return text;
}

// A difference with its sign in front.
std::string Signed(double value, const std::string& magnitude) {
  char text[40];
  std::snprintf(text, sizeof text, "%c%s", value < 0 ? '-' : '+', magnitude.c_str());
  return text;
}

std::string FormatSignedTime(double seconds) {
  return Signed(seconds, FormatTime(std::fabs(seconds)));
}

std::string FormatBytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return text;
}

std::string FormatSignedBytes(double bytes) { return Signed(bytes, FormatBytes(std::fabs(bytes))); }

// The first line of /proc/cpuinfo or /proc/meminfo that starts with `key`, after its colon.
std::string ProcField(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      const std::size_t colon = line.find(':');
      std::size_t start = colon == std::string::npos ? line.size() : colon + 1;
      while (start < line.size() && line[start] == ' ') {
        ++start;
      }
      return line.substr(start);
    }
  }
  return "unknown";
}

std::string MachineLine(const benchmark::BenchmarkReporter::Context& context) {
  utsname system{};
  uname(&system);
  const double memoryKiB = std::atof(ProcField("/proc/meminfo", "MemTotal").c_str());
  char text[512];
  std::snprintf(text, sizeof text, "%s, %d cores, %.0f GiB, %s %s (%s)",
                ProcField("/proc/cpuinfo", "model name").c_str(), context.cpu_info.num_cpus,
                memoryKiB / (1024.0 * 1024.0), system.sysname, system.release, system.machine);
  return text;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

// Collects every benchmark's figures and prints the table once all have run: the median of
// each benchmark's repetitions, with their spread.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    machine_ = MachineLine(context);
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.error_occurred) {
        errors_[name] = run.error_message;
        continue;
      }
      if (run.run_type != Run::RT_Iteration) {
        continue;
      }
      Figure& figure = figures_[name];
      figure.seconds.push_back(run.GetAdjustedRealTime() /
                               benchmark::GetTimeUnitMultiplier(run.time_unit));
      if (const auto counter = run.counters.find(PeakMemoryCounter);
          counter != run.counters.end()) {
        figure.bytes.push_back(counter->second.value);
      }
    }
  }

  // Called at the end of each pass; the table waits for all of them.
  void Finalize() override {}

  void PrintTable() const {
    std::printf("Machine: %s; %s%s\n\n", machine_.c_str(), UtcNow().c_str(),
                quick ? "; quick run, figures not meaningful" : "");
    std::printf("| comparison | ibapitest | reference | ratio | difference | goal |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    for (const Row& row : Rows()) {
      PrintRow(row);
    }
    std::fflush(stdout);
  }

 private:
  // Why a row has no figures: the first error of its two benchmarks, or that they did not run.
  std::string Missing(const Row& row) const {
    for (const std::string& side : {ProgramName(row), ReferenceName(row)}) {
      if (const auto error = errors_.find(side); error != errors_.end()) {
        return "not run: " + error->second;
      }
    }
    return "not run";
  }

  void PrintRow(const Row& row) const {
    const auto program = figures_.find(ProgramName(row));
    const auto reference = figures_.find(ReferenceName(row));
    const bool memory = row.measure == Measure::PeakMemory;
    if (program == figures_.end() || reference == figures_.end() ||
        (memory && (program->second.bytes.empty() || reference->second.bytes.empty()))) {
      std::printf("| %s | %s | | | | |\n", row.label.c_str(), Missing(row).c_str());
      return;
    }
    const std::vector<double>& programValues =
        memory ? program->second.bytes : program->second.seconds;
    const std::vector<double>& referenceValues =
        memory ? reference->second.bytes : reference->second.seconds;
    const double a = Median(programValues);
    const double b = Median(referenceValues);
    const double ratio = b > 0 ? a / b : 0;
    std::string goal;
    if (row.goal && row.lowest) {
      char text[48];
      std::snprintf(text, sizeof text, "%.2f to %.2f, %s", *row.lowest, *row.goal,
                    ratio >= *row.lowest && ratio <= *row.goal ? "met" : "missed");
      goal = text;
    } else if (row.goal) {
      char text[48];
      std::snprintf(text, sizeof text, "<= %.2f, %s", *row.goal,
                    ratio <= *row.goal ? "met" : "missed");
      goal = text;
    }
    std::printf("| %s | %s | %s | %.3f | %s | %s |\n", row.label.c_str(),
                WithSpread(memory ? FormatBytes(a) : FormatTime(a), programValues).c_str(),
                WithSpread(memory ? FormatBytes(b) : FormatTime(b), referenceValues).c_str(), ratio,
                (memory ? FormatSignedBytes(a - b) : FormatSignedTime(a - b)).c_str(),
                goal.c_str());
  }

  std::string machine_;
  std::map<std::string, Figure> figures_;
  std::map<std::string, std::string> errors_;
};

}  // namespace

void AddRow(Row row) { RowList().push_back(std::move(row)); }
std::string ProgramName(const Row& row) {
  return row.program.empty() ? row.key + "/program" : row.program;
}
std::string ReferenceName(const Row& row) {
  return row.reference.empty() ? row.key + "/reference" : row.reference;
}
const std::vector<Row>& Rows() { return RowList(); }
bool Quick() { return quick; }

std::string ProgramDirectory() {
  std::string directory = platform::RunningProgramPath();
  if (directory.empty()) {
    return "./";
  }
  return directory.erase(directory.rfind('/') + 1);
}

bool UseClientLibrary(const std::string& library, std::string& error) {
  const std::string link = ProgramDirectory() + "gds32.dll";
  unlink(link.c_str());
  if (symlink(library.c_str(), link.c_str()) != 0) {
    error = "cannot link " + link + " to " + library + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace bench

// Takes --quick off the command line; every other argument goes to Google Benchmark, after the
// defaults of this program: repetitions interleaved at random so that drift of the machine
// falls on both sides of a comparison alike.
int main(int argc, char** argv) {
  std::vector<char*> arguments{argv[0]};
  std::vector<std::string> defaults;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      bench::quick = true;
    }
  }
  if (bench::quick) {
    defaults = {"--benchmark_min_time=0.01", "--benchmark_repetitions=1"};
  } else {
    defaults = {"--benchmark_min_time=0.2", "--benchmark_repetitions=9",
                "--benchmark_enable_random_interleaving=true"};
  }
  for (std::string& option : defaults) {
    arguments.push_back(option.data());
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") != 0) {
      arguments.push_back(argv[i]);
    }
  }
  // Read before Initialize, which takes the options it knows out of the list.
  const bool ownFilter = std::any_of(arguments.begin(), arguments.end(), [](const char* a) {
    return std::strncmp(a, "--benchmark_filter", 18) == 0;
  });
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
    return 2;
  }
  bench::RegisterLoading();
  bench::RegisterRoutines();
  bench::RegisterEngine();
  bench::RegisterWindow();
  bench::RegisterCheck();
  bench::RegisterDescribe();
  bench::RegisterFleet();
  bench::RegisterOutputMemory();
  bench::RegisterBridge();
  bench::RegisterExporter();
  bench::RegisterFloor();
  bench::TableReporter table;
  if (ownFilter) {
    benchmark::RunSpecifiedBenchmarks(&table);
  } else {
    // The program's loader finds "gds32.dll" by one path, and the loader hands back a library
    // already loaded under that path: the stand-in's benchmarks, which unload it after each
    // run, go first, and the bridge's, which stays loaded for the process, after them.
    benchmark::RunSpecifiedBenchmarks(&table, "-^Engine/");
    benchmark::RunSpecifiedBenchmarks(&table, "^Engine/");
  }
  table.PrintTable();
  benchmark::Shutdown();
  return 0;
}
