// Debian's Nagios 4 and Icinga 2, started side by side with configurations of their own in a
// temporary folder, each running ibapicheck --format nagios as three service checks against
// private servers on 127.0.0.1, and the states that each records for them: Nagios in its status
// file, Icinga in its performance data files.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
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

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text in single quotes for a shell script: a quote inside it closes, escapes and reopens.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// The user and group that the monitors run their checks as: nobody and nogroup when the test runs
// as root (the monitors then drop to them), the test's own otherwise.
struct RunAs {
  std::string user;
  std::string group;
  uid_t uid = 0;
  gid_t gid = 0;
};

RunAs CheckAccount() {
  RunAs account;
  if (geteuid() == 0) {
    const passwd* user = getpwnam("nobody");
    const group* group = getgrnam("nogroup");
    if (user != nullptr && group != nullptr) {
      account = {"nobody", "nogroup", user->pw_uid, group->gr_gid};
    }
    return account;
  }
  const passwd* user = getpwuid(geteuid());
  const group* group = getgrgid(getegid());
  if (user != nullptr && group != nullptr) {
    account = {user->pw_name, group->gr_name, geteuid(), getegid()};
  }
  return account;
}

// Gives `path` and everything under it to `account`, so that the monitors, once they have
// dropped to that account, can write their files there and run the checks.
void GiveTo(const fs::path& path, const RunAs& account) {
  if (chown(path.c_str(), account.uid, account.gid) != 0) {
    ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
  }
  if (fs::is_directory(path) && !fs::is_symlink(path)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
      GiveTo(entry.path(), account);
    }
  }
}

// What a monitor recorded for one service's first check.
struct Recorded {
  std::string state;     // the plugin's state: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
  std::string output;    // the text before "|"
  std::string perfdata;  // the performance data after it
  std::string hard;      // "1" when the monitor counts the state as hard, "" when it says not
};
using Records = std::map<std::string, Recorded>;

// The blocks "servicestatus { key=value ... }" of Nagios's status file, by service description.
std::map<std::string, std::map<std::string, std::string>> ServiceStatuses(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> services;
  std::istringstream lines(text);
  std::string line;
  std::map<std::string, std::string> block;
  bool inService = false;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    const std::string trimmed = start == std::string::npos ? "" : line.substr(start);
    if (trimmed == "servicestatus {") {
      inService = true;
      block.clear();
    } else if (inService && trimmed == "}") {
      inService = false;
      services[block["service_description"]] = block;
    } else if (inService) {
      const std::size_t equals = trimmed.find('=');
      if (equals != std::string::npos) {
        block[trimmed.substr(0, equals)] = trimmed.substr(equals + 1);
      }
    }
  }
  return services;
}

// Nagios's main configuration: its files in `folder`, intervals counted in seconds, and no
// retained state, notifications or update checks.
std::string NagiosConfiguration(const std::string& folder, const RunAs& account) {
  return "# A private Nagios for one test run: every file in " + folder +
         ".\n"
         "cfg_file=" +
         folder + "/objects.cfg\nlog_file=" + folder + "/nagios.log\nobject_cache_file=" + folder +
         "/objects.cache\nprecached_object_file=" + folder +
         "/objects.precache\nstatus_file=" + folder + "/status.dat\ntemp_file=" + folder +
         "/nagios.tmp\ntemp_path=" + folder + "\nlock_file=" + folder +
         "/nagios.pid\nstate_retention_file=" + folder +
         "/retention.dat\ncheck_result_path=" + folder + "/results\nquery_socket=" + folder +
         "/nagios.qh\nnagios_user=" + account.user + "\nnagios_group=" + account.group +
         "\n"
         "status_update_interval=1\ncheck_result_reaper_frequency=1\ninterval_length=1\n"
         "max_service_check_spread=1\nmax_host_check_spread=1\nretain_state_information=0\n"
         "use_retained_program_state=0\ncheck_external_commands=0\nuse_syslog=0\n"
         "enable_notifications=0\ncheck_for_updates=0\nbare_update_check=1\n"
         "enable_flap_detection=0\nprocess_performance_data=0\n"
         "illegal_macro_output_chars=`~$&|'\"<>\n";
}

// Nagios's objects: one host, and each service's check run through the wrapper of its name in
// `folder`/checks with the target as its argument.
std::string NagiosObjects(const std::string& folder,
                          const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string objects =
      "define timeperiod {\n  timeperiod_name always\n  alias always\n"
      "  sunday 00:00-24:00\n  monday 00:00-24:00\n  tuesday 00:00-24:00\n"
      "  wednesday 00:00-24:00\n  thursday 00:00-24:00\n  friday 00:00-24:00\n"
      "  saturday 00:00-24:00\n}\n"
      "define command {\n  command_name nothing\n  command_line /bin/true\n}\n"
      "define contact {\n  contact_name nobody\n  host_notifications_enabled 0\n"
      "  service_notifications_enabled 0\n  host_notification_period always\n"
      "  service_notification_period always\n  host_notification_options n\n"
      "  service_notification_options n\n  host_notification_commands nothing\n"
      "  service_notification_commands nothing\n}\n"
      "define command {\n  command_name firebird\n  command_line " +
      folder +
      "/checks/$ARG1$ $ARG2$\n}\n"
      "define host {\n  host_name firebird\n  address 127.0.0.1\n  max_check_attempts 1\n"
      "  check_period always\n  contacts nobody\n  active_checks_enabled 0\n}\n";
  for (const auto& [name, target] : targets) {
    objects += "define service {\n  host_name firebird\n  service_description " + name +
               "\n  check_command firebird!" + name + "!" + target +
               "\n  check_interval 30\n  retry_interval 30\n  max_check_attempts 1\n"
               "  check_period always\n  notification_period always\n  contacts nobody\n}\n";
  }
  return objects;
}

// Icinga's configuration: a checker, and a performance data writer whose files carry each
// check's service, state, output and data on one line, rotated every second; each service's
// check run through the wrapper of its name with the target as its argument.
std::string IcingaConfiguration(const std::string& folder, const std::string& checks,
                                const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string objects =
      "// A private Icinga 2 for one test run: every file in " + folder +
      ".\n"
      "object CheckerComponent \"checker\" { }\n"
      "object PerfdataWriter \"perfdata\" {\n"
      "  host_perfdata_path = \"" +
      folder + "/spool/host-perfdata\"\n  host_temp_path = \"" + folder +
      "/spool/host-perfdata.tmp\"\n  service_perfdata_path = \"" + folder +
      "/spool/service-perfdata\"\n  service_temp_path = \"" + folder +
      "/spool/service-perfdata.tmp\"\n"
      "  service_format_template = \"SERVICEDESC::$service.name$\\tSERVICESTATE::"
      "$service.state_id$\\tSERVICESTATETYPE::$service.state_type$\\tSERVICEOUTPUT::"
      "$service.output$\\tSERVICEPERFDATA::$service.perfdata$\"\n"
      "  rotation_interval = 1s\n}\n"
      "object CheckCommand \"nothing\" { command = [ \"/bin/true\" ] }\n"
      "object CheckCommand \"firebird\" {\n  command = [ \"" +
      checks +
      "/\" + \"$wrapper$\", \"$target$\" ]\n}\n"
      "object Host \"firebird\" {\n  check_command = \"nothing\"\n"
      "  enable_active_checks = false\n  address = \"127.0.0.1\"\n}\n";
  for (const auto& [name, target] : targets) {
    objects += "object Service \"" + name +
               "\" {\n  host_name = \"firebird\"\n  check_command = \"firebird\"\n"
               "  vars.wrapper = \"" +
               name + "\"\n  vars.target = \"" + target +
               "\"\n  check_interval = 10s\n  retry_interval = 10s\n  max_check_attempts = 1\n}\n";
  }
  return objects;
}

// Icinga's paths, all in `folder`, and the account it drops to, as constants on its command.
std::vector<std::string> IcingaDefinitions(const std::string& folder, const RunAs& account) {
  const std::pair<const char*, std::string> constants[] = {
      {"InitRunDir", "/run"},
      {"LogDir", "/log"},
      {"CacheDir", "/cache"},
      {"SpoolDir", "/spool"},
      {"DataDir", "/data"},
      {"StatePath", "/data/icinga2.state"},
      {"ModAttrPath", "/data/modified-attributes.conf"},
      {"ObjectsPath", "/cache/icinga2.debug"},
      {"VarsPath", "/cache/icinga2.vars"},
      {"PidPath", "/run/icinga2.pid"},
  };
  std::vector<std::string> definitions;
  for (const auto& [name, path] : constants) {
    definitions.push_back(std::string("-DConfiguration.") + name + "=" + folder + path);
  }
  definitions.push_back("-DConfiguration.RunAsUser=" + account.user);
  definitions.push_back("-DConfiguration.RunAsGroup=" + account.group);
  return definitions;
}

// The first check of each service in Icinga's performance data files, by service name.
Records IcingaRecords(const std::string& spool) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(spool, ignored)) {
    if (entry.path().filename().string().rfind("service-perfdata.", 0) == 0) {
      files.push_back(entry.path());
    }
  }
  // Rotated files are named by the time they were closed; the open one ends in ".tmp".
  std::sort(files.begin(), files.end());
  Records records;
  for (const fs::path& file : files) {
    std::istringstream lines(ReadWhole(file));
    for (std::string line; std::getline(lines, line);) {
      std::map<std::string, std::string> fields;
      std::istringstream parts(line);
      for (std::string part; std::getline(parts, part, '\t');) {
        const std::size_t mark = part.find("::");
        if (mark != std::string::npos) {
          fields[part.substr(0, mark)] = part.substr(mark + 2);
        }
      }
      Recorded recorded{fields["SERVICESTATE"], fields["SERVICEOUTPUT"], fields["SERVICEPERFDATA"],
                        fields["SERVICESTATETYPE"] == "HARD" ? "1" : ""};
      records.emplace(fields["SERVICEDESC"], recorded);
    }
  }
  return records;
}

Records NagiosRecords(const std::string& status) {
  Records records;
  for (auto& [name, block] : ServiceStatuses(status)) {
    if (block["has_been_checked"] == "1") {
      records[name] = {block["current_state"], block["plugin_output"], block["performance_data"],
                       block["state_type"] == "1" ? "1" : ""};
    }
  }
  return records;
}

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

Records ReadNagios(const std::string& folder) {
  return NagiosRecords(ReadWhole(folder + "/status.dat"));
}
Records ReadIcinga(const std::string& folder) { return IcingaRecords(folder + "/spool"); }

std::string EveryFile(const std::string& folder) {
  std::string text;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ignored)) {
    if (entry.is_regular_file()) {
      text += ReadWhole(entry.path()) + "\n";
    }
  }
  return text;
}

// Starts `command` in the foreground in `folder`, its output to `outputPath`, with no variable
// of the test's environment; -1, having failed the test, when it cannot start. It dies with
// this process.
pid_t StartMonitor(const std::vector<std::string>& command, const std::string& folder,
                   const std::string& outputPath) {
  // A service manager's environment: the system's programs, and a home in the folder, so that
  // no settings of the test's user are read.
  std::vector<std::string> texts = {"HOME=" + folder, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  std::vector<char*> environment;
  for (std::string& text : texts) {
    environment.push_back(text.data());
  }
  environment.push_back(nullptr);
  std::vector<std::string> arguments = command;
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // A process group of its own, so that its workers and checks are stopped with it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent || chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(output, 1);
    dup2(output, 2);
    execve(argv[0], argv.data(), environment.data());
    _exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  return child;
}

// Asks a monitor's process group to stop (SIGTERM) and waits at most 10 seconds for the
// monitor; then kills what is left of the group (Icinga's umbrella process has been seen to
// outlive a SIGTERM).
void StopMonitor(pid_t pid) {
  if (pid <= 0) {
    return;
  }
  kill(-pid, SIGTERM);
  int ended = 0;
  const auto asked = std::chrono::steady_clock::now();
  while (waitpid(pid, &ended, WNOHANG) != pid &&
         std::chrono::steady_clock::now() - asked < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(PollInterval);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &ended, 0);
}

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
    std::vector<std::pair<std::string, std::string>> targets;
    for (const ServiceCase& service : Services) {
      std::string arguments = "--format nagios --user SYSDBA --timeout 10";
      if (service.state == 0) {
        arguments += std::string(" --warning ") + Warning + " --critical " + Critical;
      }
      const std::string wrapper = folder + "/checks/" + service.name;
      WriteFile(wrapper, "#!/bin/sh\n# The environment of one service's check.\nDatabasePassword=" +
                             ShellQuoted(PasswordOf(service)) +
                             "\nFIREBIRD_LOCK=" + ShellQuoted(folder + "/lock") +
                             // A coverage build would also say on its error stream, which
                             // Icinga keeps in the output, that this account cannot write the
                             // build's counts; they go in the folder instead.
                             "\nGCOV_PREFIX=" + ShellQuoted(folder + "/coverage") +
                             "\nexport DatabasePassword FIREBIRD_LOCK GCOV_PREFIX\nexec " +
                             ShellQuoted(folder + "/bin/ibapicheck") + " " + arguments +
                             " \"$@\"\n");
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
