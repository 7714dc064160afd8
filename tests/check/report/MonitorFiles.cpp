// The private monitoring systems of the monitoring test: their configurations, processes and
// records.
#include "tests/check/report/MonitorFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace monitortest {

namespace fs = std::filesystem;

namespace {

// StopMonitor's pause between two looks at the monitor: within its ten seconds it looks about
// forty times.
constexpr auto PollInterval = std::chrono::milliseconds(250);

}  // namespace

// A file that is missing or cannot be opened reads as empty text and raises no error, so the
// record readers below find no records in it, as with a monitor that has written nothing yet.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so a quote takes four characters: it's becomes
    // 'it'\''s'. Every other character, a line end or "$" included, goes in as it is, and empty
    // text still gives '' and so stays an argument.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// When a lookup finds no entry, the account comes back with empty names and both ids 0, so a
// caller can tell by the empty names that none was found.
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
  // The effective ids decide, as in the root test above. The returned entries belong to the C
  // library and later lookups may overwrite them, so the names are copied into the account's
  // strings at once.
  const passwd* user = getpwuid(geteuid());
  const group* group = getgrgid(getegid());
  if (user != nullptr && group != nullptr) {
    account = {user->pw_name, group->gr_name, geteuid(), getegid()};
  }
  return account;
}

void GiveTo(const fs::path& path, const RunAs& account) {
  // A refused change fails the test but does not stop the walk, so one run reports each path that
  // could not be given away.
  if (chown(path.c_str(), account.uid, account.gid) != 0) {
    ADD_FAILURE() << "chown " << path << ": " << std::strerror(errno);
  }
  // is_directory follows links, so a link to a folder would pass that test alone; the second test
  // keeps the walk from leaving the tree or going round in a loop.
  if (fs::is_directory(path) && !fs::is_symlink(path)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
      GiveTo(entry.path(), account);
    }
  }
}

// Reads line by line with one state, inside a service's block or not, so blocks of other kinds are
// passed over. A block is stored only at its closing brace: one that the text breaks off in is
// dropped.
std::map<std::string, std::map<std::string, std::string>> ServiceStatuses(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> services;
  std::istringstream lines(text);
  std::string line;
  std::map<std::string, std::string> block;
  bool inService = false;
  while (std::getline(lines, line)) {
    // Only the indentation is cut; spaces at the end of a value stay.
    const std::size_t start = line.find_first_not_of(" \t");
    const std::string trimmed = start == std::string::npos ? "" : line.substr(start);
    if (trimmed == "servicestatus {") {
      inService = true;
      block.clear();
    } else if (inService && trimmed == "}") {
      inService = false;
      // A second block of the same description replaces the first, and a block without one is
      // stored under the empty name.
      services[block["service_description"]] = block;
    } else if (inService) {
      // The first "=" parts key from value, since performance data holds more of them:
      // performance_data='load'=0.002s gives the key performance_data and the value 'load'=0.002s.
      const std::size_t equals = trimmed.find('=');
      if (equals != std::string::npos) {
        block[trimmed.substr(0, equals)] = trimmed.substr(equals + 1);
      }
    }
  }
  return services;
}

// Only builds the text: objects.cfg and the results folder that it names are for the caller to
// make. ReadNagios looks for status.dat in the same folder, so the two names must change together.
// With interval_length=1, the check_interval 30 of NagiosObjects means thirty seconds.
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
  // Nagios splits check_command at each "!": firebird!up!a.fdb sets $ARG1$ to up and $ARG2$ to
  // a.fdb, which runs checks/up a.fdb. The name therefore serves as both the service's description
  // and its wrapper's file name, and a "!" in either part would shift the arguments. With
  // max_check_attempts 1 the first failing result is already a hard state.
  for (const auto& [name, target] : targets) {
    objects += "define service {\n  host_name firebird\n  service_description " + name +
               "\n  check_command firebird!" + name + "!" + target +
               "\n  check_interval 30\n  retry_interval 30\n  max_check_attempts 1\n"
               "  check_period always\n  notification_period always\n  contacts nobody\n}\n";
  }
  return objects;
}

std::string IcingaConfiguration(const std::string& folder, const std::string& checks,
                                const std::vector<std::pair<std::string, std::string>>& targets) {
  // The format template is one half of a contract with IcingaRecords: fields parted by tabs, each
  // a key, "::" and a value. A key renamed here must be renamed there, or its field reads as
  // empty. The doubled backslash leaves \t for Icinga to turn into a tab.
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
  // Name and target go between double quotes unescaped, so neither may hold a quote or a backslash
  // that Icinga's language would read as its own. The command is a list, so the target reaches the
  // wrapper as one argument even with spaces in it.
  for (const auto& [name, target] : targets) {
    objects += "object Service \"" + name +
               "\" {\n  host_name = \"firebird\"\n  check_command = \"firebird\"\n"
               "  vars.wrapper = \"" +
               name + "\"\n  vars.target = \"" + target +
               "\"\n  check_interval = 10s\n  retry_interval = 10s\n  max_check_attempts = 1\n}\n";
  }
  return objects;
}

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
    // For the folder /tmp/m, the entry PidPath becomes
    // -DConfiguration.PidPath=/tmp/m/run/icinga2.pid, a single argument that needs no shell
    // quoting.
    definitions.push_back(std::string("-DConfiguration.") + name + "=" + folder + path);
  }
  definitions.push_back("-DConfiguration.RunAsUser=" + account.user);
  definitions.push_back("-DConfiguration.RunAsGroup=" + account.group);
  return definitions;
}

Records IcingaRecords(const std::string& spool) {
  std::vector<fs::path> files;
  std::error_code ignored;
  // With the error code, a spool folder that does not exist yet gives no files and so no records,
  // where the plain constructor would throw.
  for (const fs::directory_entry& entry : fs::directory_iterator(spool, ignored)) {
    // The prefix also matches the open file, service-perfdata.tmp. Digits sort before letters, so
    // it is read after the rotated ones.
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
        // The first "::" ends the key; later ones stay in the value, so a target or an output may
        // hold them.
        const std::size_t mark = part.find("::");
        if (mark != std::string::npos) {
          fields[part.substr(0, mark)] = part.substr(mark + 2);
        }
      }
      Recorded recorded{fields["SERVICESTATE"], fields["SERVICEOUTPUT"], fields["SERVICEPERFDATA"],
                        fields["SERVICESTATETYPE"] == "HARD" ? "1" : ""};
      // emplace leaves an existing entry alone, so the earliest line of a service wins. This is
      // why the files must be sorted before they are read.
      records.emplace(fields["SERVICEDESC"], recorded);
    }
  }
  return records;
}

Records NagiosRecords(const std::string& status) {
  Records records;
  for (auto& [name, block] : ServiceStatuses(status)) {
    // A service still waiting for its first check has a block too; without this test it would be
    // recorded as if it had a result.
    if (block["has_been_checked"] == "1") {
      records[name] = {block["current_state"], block["plugin_output"], block["performance_data"],
                       block["state_type"] == "1" ? "1" : ""};
    }
  }
  return records;
}

Records ReadNagios(const std::string& folder) {
  return NagiosRecords(ReadWhole(folder + "/status.dat"));
}

Records ReadIcinga(const std::string& folder) { return IcingaRecords(folder + "/spool"); }

// The order of the files is whatever the file system gives, so the text is good for searching, not
// for comparing. The line end after each file keeps two files' ends from joining into a match. A
// missing folder gives empty text.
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

pid_t StartMonitor(const std::vector<std::string>& command, const std::string& folder,
                   const std::string& outputPath) {
  // A service manager's environment: the system's programs, and a home in the folder, so that
  // no settings of the test's user are read.
  std::vector<std::string> texts = {"HOME=" + folder, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  // The pointers lead into the strings of `texts`, which must neither grow nor go away before
  // execve has read them. The same holds for `arguments` and `argv` below.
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
  // Taken before the fork, so that the child has something to compare its parent with.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // A process group of its own, so that its workers and checks are stopped with it.
    setpgid(0, 0);
    // The kernel sends this signal only for a parent that dies after the call. If the test died
    // between fork and here, getppid no longer gives `parent`, and the child leaves by itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent || chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    // Opened after the chdir, so a relative path would count from `folder`. Output and errors
    // share this one descriptor and its position, so neither overwrites the other.
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(output, 1);
    dup2(output, 2);
    // execve searches no PATH, so the command's first text must be a path to the program. It
    // returns only on failure; _exit then ends the child without running the test's exit handlers
    // or flushing its copied buffers. The caller still gets a pid and sees the failure only as
    // exit status 127.
    execve(argv[0], argv.data(), environment.data());
    _exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  return child;
}

void StopMonitor(pid_t pid) {
  // Covers the -1 of a failed start. Without it, 0 would signal the test's own process group and
  // -1 would become a signal to process 1.
  if (pid <= 0) {
    return;
  }
  kill(-pid, SIGTERM);
  int ended = 0;
  const auto asked = std::chrono::steady_clock::now();
  // Polls, because waitpid itself has no time limit. A monitor that ends in time is also reaped
  // here.
  while (waitpid(pid, &ended, WNOHANG) != pid &&
         std::chrono::steady_clock::now() - asked < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(PollInterval);
  }
  // Sent even when the monitor ended in time, since workers of its group may still run.
  kill(-pid, SIGKILL);
  // Reaps a monitor that had to be killed; when the loop has already reaped it, this call fails at
  // once and does not block.
  waitpid(pid, &ended, 0);
}

}  // namespace monitortest
