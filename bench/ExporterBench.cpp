// The exporter (ibapicheck --listen) in the benchmark: a probe through the running exporter,
// asked by a curl process, against one ibapicheck process checking the same target; and the
// exporter's CPU time per probe when 100 targets are probed at once with --jobs 16, against the
// CPU time per target of one ibapicheck --jobs 16 run over the same 100.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench/Comparison.h"
#include "bench/FleetTargets.h"
#include "bench/Processes.h"

extern char** environ;

namespace bench {
namespace {

constexpr int Targets = 100;
constexpr const char* Jobs = "16";

// The exporter, started once for the benchmark run over the first of the fleet's targets, and
// stopped when the run ends.
struct RunningExporter {
  pid_t pid = -1;
  std::string address;               // "127.0.0.1:PORT"
  std::vector<std::string> targets;  // "SYSDBA@DATABASE"
  std::string targetsFile;
  std::string error;

  RunningExporter() {
    const std::vector<Target> fleet = FleetTargets(Placement::Spread, Targets, error);
    if (fleet.empty()) {
      return;
    }
    targetsFile = WriteTargetsFile(fleet, "exporter-targets");
    for (const Target& target : fleet) {
      targets.push_back(target.user + "@" + target.database);
    }
    Start();
  }
  ~RunningExporter() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  void Start() {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
      error = "pipe2 failed";
      return;
    }
    std::vector<std::string> arguments = {CHECKER_PATH, "--listen",         "127.0.0.1:0",
                                          "--library",  "libfbclient.so.2", "--jobs",
                                          Jobs,         "--targets",        targetsFile};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (started != 0) {
      pid = -1;
      error = "cannot start the exporter";
      close(output[0]);
      return;
    }
    // Its first line says where it serves; the rest of its output is not read.
    std::string said;
    const std::regex serving(R"(serving on http://([0-9.]+:[0-9]+)/)");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::smatch found;
    while (std::chrono::steady_clock::now() < until && !std::regex_search(said, found, serving)) {
      pollfd wait{output[0], POLLIN, 0};
      char buffer[512];
      ssize_t count = 0;
      if (poll(&wait, 1, 100) > 0 && (count = read(output[0], buffer, sizeof buffer)) <= 0) {
        break;
      }
      said.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    }
    close(output[0]);
    if (!std::regex_search(said, found, serving)) {
      error = "the exporter did not serve: " + said.substr(0, said.find('\n'));
      return;
    }
    address = found[1];
  }

  std::string Url(std::size_t target) const {
    std::string escaped;
    for (const unsigned char c : targets[target]) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += std::isalnum(c) != 0 ? std::string(1, static_cast<char>(c)) : hex;
    }
    return "http://" + address + "/probe?target=" + escaped;
  }

  // The exporter's own user and system time so far, from /proc.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      utime = index == 14 ? std::stod(field) : utime;
      stime = index == 15 ? std::stod(field) : stime;
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
};

const RunningExporter& Exporter() {
  static const RunningExporter exporter;
  return exporter;
}

std::vector<std::string> ProbeCommand(const RunningExporter& exporter) {
  return {CURL_PATH, "-sf", "-o", "/dev/null", exporter.Url(0)};
}

std::vector<std::string> CheckCommand(const RunningExporter& exporter) {
  const std::string& target = exporter.targets.front();
  return {CHECKER_PATH, "--library", "libfbclient.so.2", "--format",
          "prometheus", "--user",    "SYSDBA",           target.substr(target.find('@') + 1)};
}

enum class Side { Probe, Process, ExporterCpu, RunCpu };

void ExporterRun(benchmark::State& state, Side side) {
  const RunningExporter& exporter = Exporter();
  if (!exporter.error.empty()) {
    state.SkipWithError(exporter.error.c_str());
    return;
  }
  std::vector<std::string> every = {CURL_PATH, "-sf", "-Z", "--parallel-max", "100"};
  for (std::size_t i = 0; i < exporter.targets.size(); ++i) {
    every.push_back(exporter.Url(i));
  }
  const std::vector<std::string> run = {CHECKER_PATH, "--library", "libfbclient.so.2",  "--jobs",
                                        Jobs,         "--targets", exporter.targetsFile};
  std::string error;
  const auto once = [&](double& figure) {
    std::optional<ProcessRun> ran;
    const double before = exporter.CpuSeconds();
    switch (side) {
      case Side::Probe:
        ran = RunProcess(ProbeCommand(exporter), "/dev/null", error);
        figure = ran ? ran->seconds : 0;
        break;
      case Side::Process:
        ran = RunProcess(CheckCommand(exporter), "/dev/null", error);
        figure = ran ? ran->seconds : 0;
        break;
      case Side::ExporterCpu:
        ran = RunProcess(every, "/dev/null", error);
        figure = (exporter.CpuSeconds() - before) / Targets;
        break;
      case Side::RunCpu:
        ran = RunProcess(run, "/dev/null", error);
        figure = ran ? ran->cpuSeconds / Targets : 0;
        break;
    }
    return ran.has_value();
  };
  double figure = 0;
  // One untimed pass: the servers' files are then in the page cache for both sides.
  if (!once(figure)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!once(figure)) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(figure);
  }
}

void Register(const std::string& name, Side side, int repetitions) {
  benchmark::RegisterBenchmark(name.c_str(), ExporterRun, side)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(Quick() ? 1 : repetitions)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterExporter() {
  AddRow({"ExporterProbe",
          "ibapicheck --listen: one probe (a curl process asking the running exporter) vs one "
          "ibapicheck process, wall time",
          Measure::Time, 0.5});
  Register("ExporterProbe/program", Side::Probe, 20);
  Register("ExporterProbe/reference", Side::Process, 20);
  AddRow({"ExporterCpu",
          "ibapicheck --listen --jobs 16, 100 targets probed at once: the exporter's CPU time "
          "per probe vs one ibapicheck --jobs 16 run's per target",
          Measure::Time, std::nullopt});
  Register("ExporterCpu/program", Side::ExporterCpu, 9);
  Register("ExporterCpu/reference", Side::RunCpu, 9);
}

}  // namespace bench
