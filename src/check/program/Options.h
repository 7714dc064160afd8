// The options of a run as the command line gives them: what the steps of one target read, and
// what the program reads of its targets and their output. Plain data; reading them is
// CommandLine's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/report/Nagios.h"
#include "interface/ConnectionValues.h"

namespace check {

// The forms a run's output takes (--format).
enum class OutputFormat { Text, Json, Nagios, Prometheus };

struct Options {
  std::string Library = "gds32.dll";
  std::string User = connection::UserName;
  bool UserGiven = false;  // --user was on the command line
  int TimeoutSeconds = 30;
  bool Json = false;  // --json, or --format json
  // No attach is made again with other client settings after a failed one (--no-retry).
  bool NoRetry = false;
  OutputFormat Format = OutputFormat::Text;
  std::string Database;  // the window's fixed path unless one is given; the first DATABASE
  // The login-method query of a passing attach (MON$ATTACHMENTS, one more round trip and the
  // server's monitoring snapshot); off where the output shows nothing it reads.
  bool ConnectionQuery = true;

  // The run's targets and how they are checked and shown: read by the program, not by the steps.
  std::vector<std::string> Databases;        // every DATABASE argument, in order
  std::optional<std::string> TargetsFile;    // --targets ("-": the standard input)
  int Jobs = 0;                              // --jobs; the command line sets its default
  std::optional<std::string> PasswordsFile;  // --passwords
  // --warning and --critical, each name at each level at most once; the step they judge is set
  // where the plugin's output is made.
  monitoring::NagiosThresholds Thresholds;
  std::optional<std::string> OutputFile;  // --output
  bool Alive = false;                     // --alive
  // Serve as a Prometheus exporter on ADDRESS:PORT instead of one run (--listen), with the
  // exporter toolkit's web configuration (--web.config.file).
  std::optional<std::string> Listen;
  std::optional<std::string> WebConfigFile;
  std::optional<std::string> ModulesFile;  // --modules: the probe modules
};

}  // namespace check
