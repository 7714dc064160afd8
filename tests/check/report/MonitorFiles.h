// The monitoring systems that the monitoring test starts: the account their checks run as, the
// configurations of a private Nagios 4 and Icinga 2, their processes, and the records each
// writes of its services' checks.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace monitortest {

std::string ReadWhole(const std::string& path);

// The text in single quotes for a shell script: a quote inside it closes, escapes and reopens.
std::string ShellQuoted(const std::string& text);

// The user and group that the monitors run their checks as: nobody and nogroup when the test runs
// as root (the monitors then drop to them), the test's own otherwise.
struct RunAs {
  std::string user;
  std::string group;
  uid_t uid = 0;
  gid_t gid = 0;
};

RunAs CheckAccount();

// Gives `path` and everything under it to `account`, so that the monitors, once they have
// dropped to that account, can write their files there and run the checks.
void GiveTo(const std::filesystem::path& path, const RunAs& account);

// What a monitor recorded for one service's first check.
struct Recorded {
  std::string state;     // the plugin's state: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
  std::string output;    // the text before "|"
  std::string perfdata;  // the performance data after it
  std::string hard;      // "1" when the monitor counts the state as hard, "" when it says not
};

using Records = std::map<std::string, Recorded>;

// The blocks "servicestatus { key=value ... }" of Nagios's status file, by service description.
std::map<std::string, std::map<std::string, std::string>> ServiceStatuses(const std::string& text);

// Nagios's main configuration: its files in `folder`, intervals counted in seconds, and no
// retained state, notifications or update checks.
std::string NagiosConfiguration(const std::string& folder, const RunAs& account);

// Nagios's objects: one host, and each service's check run through the wrapper of its name in
// `folder`/checks with the target as its argument.
std::string NagiosObjects(const std::string& folder,
                          const std::vector<std::pair<std::string, std::string>>& targets);

// Icinga's configuration: a checker, and a performance data writer whose files carry each
// check's service, state, output and data on one line, rotated every second; each service's
// check run through the wrapper of its name with the target as its argument.
std::string IcingaConfiguration(const std::string& folder, const std::string& checks,
                                const std::vector<std::pair<std::string, std::string>>& targets);

// Icinga's paths, all in `folder`, and the account it drops to, as constants on its command.
std::vector<std::string> IcingaDefinitions(const std::string& folder, const RunAs& account);

// The first check of each service in Icinga's performance data files, by service name.
Records IcingaRecords(const std::string& spool);

// The first check of each service in Nagios's status file's text `status`, by service name.
Records NagiosRecords(const std::string& status);

// The records of the monitor whose files are in `folder`: Nagios's status file, Icinga's spool.
Records ReadNagios(const std::string& folder);
Records ReadIcinga(const std::string& folder);

// Every regular file under `folder`, one after another: what a monitor wrote anywhere.
std::string EveryFile(const std::string& folder);

// Starts `command` in the foreground in `folder`, its output to `outputPath`, with no variable
// of the test's environment; -1, having failed the test, when it cannot start. It dies with
// this process.
pid_t StartMonitor(const std::vector<std::string>& command, const std::string& folder,
                   const std::string& outputPath);

// Asks a monitor's process group to stop (SIGTERM) and waits at most 10 seconds for the
// monitor; then kills what is left of the group (Icinga's umbrella process has been seen to
// outlive a SIGTERM).
void StopMonitor(pid_t pid);

}  // namespace monitortest
