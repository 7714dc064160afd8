// Debian's Nagios 4, started with a configuration of its own in a temporary folder, running
// ibapicheck --format nagios as three service checks against private servers on 127.0.0.1, and
// the states that Nagios records for them in its status file.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <vector>

#include "check/diagnosis/Causes.h"
#include "tests/bridge/EngineSupport.h"
#include "tests/bridge/FirebirdServer.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// Nagios runs each service's first check within a few seconds of its start when the interval
// is counted in seconds; the wait is bounded well beyond that.
constexpr auto NagiosWaitLimit = std::chrono::seconds(120);
constexpr auto PollInterval = std::chrono::milliseconds(250);

// One service that Nagios checks: which server it asks, with which password, and the state and
// the start of the plugin output that Nagios must record for it.
struct ServiceCase {
  const char* name;      // the service's description, and the name of its check's wrapper
  bool stoppedServer;    // the server that was started and then stopped, not the running one
  bool wrongPassword;    // a password that no user has, instead of SYSDBA's
  int state;             // current_state: 0 OK, 2 CRITICAL
  const char* output;    // what plugin_output starts with, before the target's name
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

// The user and group that Nagios runs its checks as: nobody and nogroup when the test runs as
// root (Nagios then drops to them), the test's own otherwise.
struct RunAs {
  std::string user;
  std::string group;
  uid_t uid = 0;
  gid_t gid = 0;
};

RunAs NagiosAccount() {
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

// Gives `path` and everything under it to `account`, so that Nagios, once it has dropped to
// that account, can write its files there and run the checks.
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

// Nagios's configuration: its files in `folder`, checks every second counted in seconds, no
// retained state, notifications or update checks, and each service's check run through the
// wrapper of its name with the target as its argument.
std::string MainConfiguration(const std::string& folder, const RunAs& account) {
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

std::string ObjectConfiguration(const std::string& folder,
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

class NagiosService : public testing::TestWithParam<ServiceCase> {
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
    status_ = RunNagios(folder_->Path());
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

  // Sets Nagios up in `folder`, runs it until every service has been checked once, stops it,
  // and returns its status file; empty, having failed the test with the reason, when Nagios
  // refuses its configuration or records no check in time.
  static std::string RunNagios(const std::string& folder) {
    const RunAs account = NagiosAccount();
    if (account.user.empty()) {
      ADD_FAILURE() << "found no account for Nagios to run its checks as";
      return {};
    }
    // The checker and the bridge beside it, copied where the checks' account can run them.
    const fs::path checker = IBAPICHECK_PATH;
    fs::create_directories(folder + "/bin");
    fs::create_directories(folder + "/checks");
    fs::create_directories(folder + "/lock");
    fs::create_directories(folder + "/results");
    fs::copy_file(checker, folder + "/bin/ibapicheck");
    fs::copy_file(checker.parent_path() / "gds32.dll", folder + "/bin/gds32.dll");

    // One wrapper a service: its password and lock folder in its environment, readable by the
    // checks' account alone, so that no password stands on a command line.
    std::vector<std::pair<std::string, std::string>> targets;
    for (const ServiceCase& service : Services) {
      const std::string password = service.wrongPassword ? wrongPassword_ : running_->Password();
      std::string arguments = "--format nagios --user SYSDBA --timeout 10";
      if (service.state == 0) {
        arguments += std::string(" --warning ") + Warning + " --critical " + Critical;
      }
      const std::string wrapper = folder + "/checks/" + service.name;
      WriteFile(wrapper,
                "#!/bin/sh\n# The environment of one service's check.\nDatabasePassword=" +
                    ShellQuoted(password) + "\nFIREBIRD_LOCK=" + ShellQuoted(folder + "/lock") +
                    "\nexport DatabasePassword FIREBIRD_LOCK\nexec " +
                    ShellQuoted(folder + "/bin/ibapicheck") + " " + arguments + " \"$@\"\n");
      chmod(wrapper.c_str(), 0700);
      targets.emplace_back(service.name, Target(service));
    }
    WriteFile(folder + "/nagios.cfg", MainConfiguration(folder, account));
    WriteFile(folder + "/objects.cfg", ObjectConfiguration(folder, targets));
    GiveTo(folder, account);
    chmod(folder.c_str(), 0700);
    chmod((folder + "/results").c_str(), 0777);

    const ProgramRun verified = RunProgram({NAGIOS_PROGRAM, "-v", folder + "/nagios.cfg"}, {}, "",
                                           std::chrono::seconds(60));
    if (verified.ExitCode != 0) {
      ADD_FAILURE() << NAGIOS_PROGRAM << " refused its configuration (exit " << verified.ExitCode
                    << "):\n"
                    << verified.Output;
      return {};
    }

    const pid_t nagios = StartNagios(folder);
    if (nagios < 0) {
      return {};
    }
    std::string status;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      status = ReadWhole(folder + "/status.dat");
      const auto services = ServiceStatuses(status);
      std::size_t checked = 0;
      for (const ServiceCase& service : Services) {
        const auto found = services.find(service.name);
        checked += found != services.end() && found->second.count("has_been_checked") != 0 &&
                   found->second.at("has_been_checked") == "1";
      }
      int ended = 0;
      if (checked == std::size(Services) || waitpid(nagios, &ended, WNOHANG) == nagios) {
        break;
      }
      if (std::chrono::steady_clock::now() - started > NagiosWaitLimit) {
        ADD_FAILURE() << "Nagios recorded " << checked << " of " << std::size(Services)
                      << " checks within " << NagiosWaitLimit.count() << " s; its log:\n"
                      << ReadWhole(folder + "/nagios.log") << "\nits output:\n"
                      << ReadWhole(folder + "/nagios-output.txt");
        break;
      }
      std::this_thread::sleep_for(PollInterval);
    }
    StopNagios(nagios);
    log_ = ReadWhole(folder + "/nagios.log");
    return status;
  }

  // Starts Nagios in the foreground on the configuration in `folder`, its output to a file
  // there, with no variable of the test's environment; -1, having failed the test, when it
  // cannot start. It dies with this process.
  static pid_t StartNagios(const std::string& folder) {
    const std::string configuration = folder + "/nagios.cfg";
    const std::string outputPath = folder + "/nagios-output.txt";
    // A service manager's environment: the system's programs, and a home in the folder, so
    // that no settings of the test's user are read.
    std::string home = "HOME=" + folder;
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* const environment[] = {home.data(), path, nullptr};
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent || chdir(folder.c_str()) != 0) {
        _exit(126);
      }
      const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int nothing = open("/dev/null", O_RDONLY);
      dup2(nothing, 0);
      dup2(output, 1);
      dup2(output, 2);
      execle(NAGIOS_PROGRAM, NAGIOS_PROGRAM, configuration.c_str(), static_cast<char*>(nullptr),
             environment);
      _exit(127);
    }
    if (child < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
    return child;
  }

  // Asks Nagios to stop (SIGTERM), and kills it after 10 seconds.
  static void StopNagios(pid_t nagios) {
    kill(nagios, SIGTERM);
    int ended = 0;
    const auto asked = std::chrono::steady_clock::now();
    while (waitpid(nagios, &ended, WNOHANG) != nagios) {
      if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(10)) {
        kill(nagios, SIGKILL);
        waitpid(nagios, &ended, 0);
        break;
      }
      std::this_thread::sleep_for(PollInterval);
    }
  }

  void SetUp() override {
    ASSERT_TRUE(running_->Started() && stopped_->Started()) << "a server did not start";
    ASSERT_FALSE(status_.empty()) << "Nagios wrote no status file";
  }

  static inline std::unique_ptr<SuiteServer> running_;
  static inline std::unique_ptr<SuiteServer> stopped_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string wrongPassword_;
  static inline std::string status_;
  static inline std::string log_;
};

TEST_P(NagiosService, RecordsTheStateTheOutputAndThePerformanceData) {
  const ServiceCase& service = GetParam();
  const auto services = ServiceStatuses(status_);
  const auto found = services.find(service.name);
  ASSERT_NE(found, services.end()) << "no servicestatus block for " << service.name << " in:\n"
                                   << status_;
  std::map<std::string, std::string> recorded = found->second;
  const std::string seen = "plugin_output=" + recorded["plugin_output"] +
                           "\nlong_plugin_output=" + recorded["long_plugin_output"] +
                           "\nperformance_data=" + recorded["performance_data"];
  ASSERT_EQ(recorded["has_been_checked"], "1") << "Nagios never ran the check; its log:\n" << log_;
  EXPECT_EQ(recorded["current_state"], std::to_string(service.state)) << seen;
  EXPECT_EQ(recorded["state_type"], "1") << "one failed check is a hard state\n" << seen;

  std::string start = service.output + Target(service) + ": " + service.stepText;
  if (service.cause) {
    start += std::string(": ") + check::diagnosis::DescribeCause(*service.cause).Text;
  }
  EXPECT_EQ(recorded["plugin_output"].rfind(start, 0), 0u) << "expected a start of\n"
                                                           << start << "\n"
                                                           << seen;

  const std::string data = recorded["performance_data"];
  EXPECT_NE(data.find("'load'="), std::string::npos) << seen;
  EXPECT_NE(data.find("'attach'="), std::string::npos) << seen;
  EXPECT_NE(data.find("'total'="), std::string::npos) << seen;
  EXPECT_EQ(data.find("'detach'=") != std::string::npos, service.allSteps) << seen;
  if (service.state == 0) {
    // The attach time in seconds, then the two thresholds and the minimum.
    const std::size_t attach = data.find("'attach'=");
    const std::size_t end = data.find(' ', attach);
    const std::string field = data.substr(attach, end == std::string::npos ? end : end - attach);
    const std::string thresholds = std::string("s;") + Warning + ";" + Critical + ";0";
    EXPECT_NE(field.find(thresholds), std::string::npos) << field << "\n" << seen;
  }
}

TEST_P(NagiosService, ThePasswordIsInNothingNagiosRecorded) {
  const std::string password = GetParam().wrongPassword ? wrongPassword_ : running_->Password();
  EXPECT_EQ(status_.find(password), std::string::npos) << "the status file shows the password";
  EXPECT_EQ(log_.find(password), std::string::npos) << "Nagios's log shows the password";
}

void PrintTo(const ServiceCase& service, std::ostream* out) { *out << service.name; }

std::string ServiceName(const testing::TestParamInfo<ServiceCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Nagios4, NagiosService, testing::ValuesIn(Services), ServiceName);

}  // namespace
