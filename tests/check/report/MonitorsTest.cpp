// Debian's Nagios 4 and Icinga 2, started side by side with configurations of their own in a
// temporary folder, each running ibapicheck --format nagios as three service checks against
// private servers on 127.0.0.1, and the states that each records for them: Nagios in its status
// file, Icinga in its performance data files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "tests/check/report/MonitorFiles.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using namespace monitortest;
namespace fs = std::filesystem;

// Both run each service's first check within a few seconds of their start when the interval is
// counted in seconds; the wait is bounded well beyond that.
constexpr auto MonitorWaitLimit = std::chrono::seconds(120);
constexpr auto PollInterval = std::chrono::milliseconds(250);

// One service that both monitors check: which server it asks, with which password, and the
// state and the start of the plugin output that each must record for it.
struct ServiceCase {
  const char* name;      // the service's description, and the name of its check's wrapper
  bool stoppedServer;    // the server that was started and then stopped, not the running one
  bool wrongPassword;    // a password that no user has, instead of SYSDBA's
  int state;             // the state recorded: 0 OK, 2 CRITICAL
  const char* output;    // what the output starts with, before the target's name
  const char* stepText;  // what it says after "<target>: "
  std::optional<check::diagnosis::CauseId> cause;  // whose sentence follows, after ": "
  bool allSteps;  // whether every step, the detach too, has performance data
};

using check::diagnosis::CauseId;
const ServiceCase Services[] = {
    {"passing", false, false, 0, "FIREBIRD OK - ", "every step passed in ", std::nullopt, true},
    {"stopped_server", true, false, 2, "FIREBIRD CRITICAL - ", "the attach step failed",
     CauseId::NoListener, false},
    {"wrong_password", false, true, 2, "FIREBIRD CRITICAL - ", "the attach step failed",
     CauseId::LoginRejected, false},
};

// The thresholds the passing service is given on the attach time, which its performance data
// must repeat.
constexpr const char* Warning = "5";
constexpr const char* Critical = "10";

// One monitoring system run by the test: its program's command, where it keeps its files, and
// how its records are read.
struct Monitor {
  const char* name;
  std::string folder;
  std::vector<std::string> command;
  std::string logFile;
  Records (*read)(const std::string& folder);
  // Whether it writes each ";" of a plugin's output as ":", as Nagios does: ";" separates
  // fields in its other files.
  bool semicolonsAsColons;
  // What the run left: the process while it runs, the records read, its log and output, and
  // every file it wrote one after another, for the password test.
  struct Result {
    pid_t pid = -1;
    Records records;
    std::string log;
    std::string everything;
  } result{};
};

class MonitoredService : public testing::TestWithParam<std::tuple<const char*, ServiceCase>> {
 protected:
  static void SetUpTestSuite() {
    running_ = std::make_unique<SuiteServer>("/data/check.fdb");
    stopped_ = std::make_unique<SuiteServer>("/data/check.fdb");
    wrongPassword_ = NewPassword();
    if (!running_->Started() || !stopped_->Started()) {
      return;
    }
    stopped_->Stop();
    folder_ = std::make_unique<TemporaryFolder>();
    RunMonitors(folder_->Path());
  }

  static void TearDownTestSuite() {
    folder_.reset();
    running_.reset();
    stopped_.reset();
  }

  static std::string Target(const ServiceCase& service) {
    const SuiteServer& server = service.stoppedServer ? *stopped_ : *running_;
    return server.Address() + ":" + server.Database();
  }

  static std::string PasswordOf(const ServiceCase& service) {
    return service.wrongPassword ? wrongPassword_ : running_->Password();
  }

  // Writes the checks' wrappers in `folder`: one a service, with its password and lock folder
  // in its environment, readable by the checks' account alone, so that no password stands on a
  // command line or in a monitor's configuration.
  static std::vector<std::pair<std::string, std::string>> WriteWrappers(const std::string& folder) {
    const fs::path checker = IBAPICHECK_PATH;
    fs::create_directories(folder + "/bin");
    fs::create_directories(folder + "/checks");
    fs::create_directories(folder + "/lock");
    // The checker and the bridge beside it, copied where the checks' account can run them.
    fs::copy_file(checker, folder + "/bin/ibapicheck");
    fs::copy_file(checker.parent_path() / "gds32.dll", folder + "/bin/gds32.dll");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::pair<std::string, std::string>> targets;
    for (const ServiceCase& service : Services) {
      std::string arguments = "--format nagios --user SYSDBA --timeout 10";
      if (service.state == 0) {
        arguments += std::string(" --warning ") + Warning + " --critical " + Critical;
      }
      const std::string wrapper = folder + "/checks/" + service.name;
      WriteFile(wrapper,
                "#!/bin/sh\n# The environment of one service's check.\nDatabasePassword=" +
                    ShellQuoted(PasswordOf(service)) +
                    "\nFIREBIRD_LOCK=" + ShellQuoted(folder + "/lock") +
                    // A coverage build would also say on its error stream, which
                    // Icinga keeps in the output, that this account cannot write the
                    // build's counts; they go in the folder instead.
                    "\nGCOV_PREFIX=" + ShellQuoted(folder + "/coverage") +
                    // The suite's own sanitizer options, which the monitors do not pass
                    // on: its environment holds the allowances for Firebird's library,
                    // without which the leak check at exit crashes reading the
                    // thread-local storage of threads that the library has used and that
                    // still live (the bridge's kept attach helpers).
                    "\nASAN_OPTIONS=" + ShellQuoted(sanitizer == nullptr ? "" : sanitizer) +
                    "\nexport DatabasePassword FIREBIRD_LOCK GCOV_PREFIX ASAN_OPTIONS\nexec " +
                    ShellQuoted(folder + "/bin/ibapicheck") + " " + arguments + " \"$@\"\n");
      chmod(wrapper.c_str(), 0700);
      targets.emplace_back(service.name, Target(service));
    }
    return targets;
  }

  // Sets Nagios and Icinga up in `folder`, runs them side by side until each has recorded every
  // service's first check, and stops them. A monitor that refuses its configuration or records
  // nothing in time fails the test with its log.
  static void RunMonitors(const std::string& folder) {
    const RunAs account = CheckAccount();
    if (account.user.empty()) {
      ADD_FAILURE() << "found no account for the monitors to run their checks as";
      return;
    }
    const auto targets = WriteWrappers(folder);
    const std::string nagios = folder + "/nagios";
    const std::string icinga = folder + "/icinga";
    fs::create_directories(nagios + "/results");
    for (const char* sub : {"/run", "/log", "/cache", "/spool", "/data"}) {
      fs::create_directories(icinga + sub);
    }
    WriteFile(nagios + "/nagios.cfg", NagiosConfiguration(nagios, account));
    WriteFile(nagios + "/objects.cfg", NagiosObjects(folder, targets));
    WriteFile(icinga + "/icinga2.conf", IcingaConfiguration(icinga, folder + "/checks", targets));
    GiveTo(folder, account);
    chmod(folder.c_str(), 0700);
    chmod((nagios + "/results").c_str(), 0777);

    std::vector<std::string> icingaCommand = {ICINGA_PROGRAM, "daemon", "-c",
                                              icinga + "/icinga2.conf"};
    const std::vector<std::string> definitions = IcingaDefinitions(icinga, account);
    icingaCommand.insert(icingaCommand.end(), definitions.begin(), definitions.end());
    monitors_ = {
        {"Nagios4",
         nagios,
         {NAGIOS_PROGRAM, nagios + "/nagios.cfg"},
         nagios + "/nagios.log",
         ReadNagios,
         true},
        {"Icinga2", icinga, icingaCommand, icinga + "/output.txt", ReadIcinga, false},
    };
    // Each checks its configuration first, so that a refusal says why.
    std::vector<std::vector<std::string>> validations = {
        {NAGIOS_PROGRAM, "-v", nagios + "/nagios.cfg"}, icingaCommand};
    validations[1].insert(validations[1].begin() + 2, "-C");
    for (const std::vector<std::string>& validation : validations) {
      const ProgramRun checked = RunProgram(validation, {}, "", std::chrono::seconds(60));
      if (checked.ExitCode != 0) {
        ADD_FAILURE() << validation[0] << " refused its configuration (exit " << checked.ExitCode
                      << "):\n"
                      << checked.Output;
        return;
      }
    }
    for (Monitor& monitor : monitors_) {
      monitor.result.pid =
          StartMonitor(monitor.command, monitor.folder, monitor.folder + "/output.txt");
    }
    const auto started = std::chrono::steady_clock::now();
    for (bool done = false; !done;) {
      done = true;
      for (Monitor& monitor : monitors_) {
        monitor.result.records = monitor.read(monitor.folder);
        for (const ServiceCase& service : Services) {
          done = done && monitor.result.records.count(service.name) != 0;
        }
      }
      if (!done && std::chrono::steady_clock::now() - started > MonitorWaitLimit) {
        break;
      }
      std::this_thread::sleep_for(PollInterval);
    }
    for (Monitor& monitor : monitors_) {
      StopMonitor(monitor.result.pid);
      monitor.result.log = ReadWhole(monitor.logFile) + "\nits output:\n" +
                           ReadWhole(monitor.folder + "/output.txt");
      monitor.result.everything = EveryFile(monitor.folder);
    }
  }

  void SetUp() override {
    ASSERT_TRUE(running_->Started() && stopped_->Started()) << "a server did not start";
    const char* name = std::get<0>(GetParam());
    for (const Monitor& monitor : monitors_) {
      if (std::strcmp(monitor.name, name) == 0) {
        monitor_ = &monitor;
      }
    }
    ASSERT_NE(monitor_, nullptr) << name << " was not run";
  }

  const Monitor* monitor_ = nullptr;

  static inline std::unique_ptr<SuiteServer> running_;
  static inline std::unique_ptr<SuiteServer> stopped_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string wrongPassword_;
  static inline std::vector<Monitor> monitors_;
};

// Where `label`'s field starts in performance data: quoted as the checker writes it, or bare as
// Icinga writes a label again that needs no quotes; npos when there is none.
std::size_t FindField(const std::string& data, const std::string& label) {
  const std::size_t quoted = data.find("'" + label + "'=");
  if (quoted != std::string::npos) {
    return quoted;
  }
  std::size_t bare = data.find(label + "=");
  while (bare != std::string::npos && bare != 0 && data[bare - 1] != ' ') {
    bare = data.find(label + "=", bare + 1);
  }
  return bare;
}

TEST_P(MonitoredService, RecordsTheStateTheOutputAndThePerformanceData) {
  const ServiceCase& service = std::get<1>(GetParam());
  const auto found = monitor_->result.records.find(service.name);
  ASSERT_NE(found, monitor_->result.records.end())
      << monitor_->name << " recorded no check of " << service.name << " within "
      << MonitorWaitLimit.count() << " s; its log:\n"
      << monitor_->result.log;
  const Recorded& recorded = found->second;
  const std::string seen =
      "output: " + recorded.output + "\nperformance data: " + recorded.perfdata;
  EXPECT_EQ(recorded.state, std::to_string(service.state)) << seen;
  EXPECT_EQ(recorded.hard, "1") << "one check is a hard state at one attempt\n" << seen;

  std::string start = service.output + Target(service) + ": " + service.stepText;
  if (service.cause) {
    start += std::string(": ") + check::diagnosis::DescribeCause(*service.cause).Text;
  }
  if (monitor_->semicolonsAsColons) {
    std::replace(start.begin(), start.end(), ';', ':');
  }
  EXPECT_EQ(recorded.output.rfind(start, 0), 0u) << "expected a start of\n"
                                                 << start << "\n"
                                                 << seen;

  const std::string& data = recorded.perfdata;
  EXPECT_NE(FindField(data, "load"), std::string::npos) << seen;
  EXPECT_NE(FindField(data, "attach"), std::string::npos) << seen;
  EXPECT_NE(FindField(data, "total"), std::string::npos) << seen;
  EXPECT_EQ(FindField(data, "detach") != std::string::npos, service.allSteps) << seen;
  const std::size_t attach = FindField(data, "attach");
  if (service.state == 0 && attach != std::string::npos) {
    // The attach time in seconds, then the two thresholds and the minimum.
    const std::size_t end = data.find(' ', attach);
    const std::string field = data.substr(attach, end == std::string::npos ? end : end - attach);
    const std::string thresholds = std::string("s;") + Warning + ";" + Critical + ";0";
    EXPECT_NE(field.find(thresholds), std::string::npos) << field << "\n" << seen;
  }
}

TEST_P(MonitoredService, ThePasswordIsInNoFileTheMonitorWrote) {
  const std::string password = PasswordOf(std::get<1>(GetParam()));
  EXPECT_EQ(monitor_->result.everything.find(password), std::string::npos)
      << monitor_->name << "'s files show the password";
}

void PrintTo(const ServiceCase& service, std::ostream* out) { *out << service.name; }

std::string ParameterName(
    const testing::TestParamInfo<std::tuple<const char*, ServiceCase>>& info) {
  return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Monitors, MonitoredService,
                         testing::Combine(testing::Values("Nagios4", "Icinga2"),
                                          testing::ValuesIn(Services)),
                         ParameterName);

}  // namespace
