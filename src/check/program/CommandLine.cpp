// Reading the command line: the options, their defaults and the refusal of --password.
#include "check/program/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <sstream>

#include "check/diagnosis/RetryPlan.h"
#include "check/inputs/Passwords.h"
#include "check/program/HelpSentences.h"
#include "check/program/JobRunner.h"
#include "check/program/Pipeline.h"
#include "check/program/Thresholds.h"
#include "check/report/Forms.h"
#include "check/report/Nagios.h"
#include "check/run/Diagnose.h"
#include "check/run/ExitStatus.h"

namespace check {

namespace {

// True when the arguments ask for the Nagios form, so that even a usage error ends as a plugin
// ends one: a status line and UNKNOWN.
bool AsksForNagios(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      break;
    }
    const char* named = std::strncmp(argv[i], "--format=", 9) == 0              ? argv[i] + 9
                        : std::strcmp(argv[i], "--format") == 0 && i + 1 < argc ? argv[i + 1]
                                                                                : nullptr;
    const OutputForm* form = named != nullptr ? FormNamed(named) : nullptr;
    if (form != nullptr && form->Plugin) {
      return true;
    }
  }
  return false;
}

// True when the arguments ask for --help (or -h) before any "--": only then is the help's text
// made. A value that merely looks like it (--user --help) makes it too, which costs only time.
bool AsksForHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      break;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return true;
    }
  }
  return false;
}

// A usage error as the chosen form ends with it: status UsageErrorStatus and `error` on the
// standard error; in the Nagios form, UNKNOWN's status and a status line too.
CommandLineExit UsageExit(bool nagios, const std::string& error) {
  if (!nagios) {
    return CommandLineExit{UsageErrorStatus, "", error};
  }
  return CommandLineExit{monitoring::PluginExitStatus(monitoring::PluginState::Unknown),
                         monitoring::UnknownLine(error), error};
}

// Reads each of an option's thresholds into `into` at `level`; a refused one ends the parse as a
// usage error naming `option`.
void ReadThresholds(const std::string& option, const std::vector<std::string>& texts,
                    monitoring::PluginState level, monitoring::NagiosThresholds& into) {
  for (const std::string& text : texts) {
    auto read = ReadThreshold(text);
    if (const std::string* refusal = std::get_if<std::string>(&read)) {
      throw CLI::ValidationError(option, *refusal);
    }
    if (const auto twice = AddThreshold(into, level, std::move(std::get<NamedRange>(read)))) {
      throw CLI::ValidationError(option, *twice);
    }
  }
}

// The text after the options in --help: where the password comes from, the timeout, the exit
// statuses, the diagnosis and the interrupts.
std::string HelpFooter() {
  return std::string(
             "The password comes from the environment variable DatabasePassword; without it, it "
             "is asked for on the terminal; with neither, no password is sent and Firebird's "
             "library takes ISC_PASSWORD from the environment where it is set. The report says "
             "which.\nA step still running at the timeout ends the run within a few seconds with "
             "status ") +
         std::to_string(TimeoutStatus) +
         " and a line naming the step: a call on an open attachment is aborted with "
         "fb_cancel_operation where the library has it; a load, or a library's first call "
         "(where a bridge starts its client library), cannot be cancelled, so the program ends "
         "there at once.\n" +
         ExitStatusHelp() +
         "\nWith several targets, or with --format nagios or prometheus, each target is bounded "
         "by its own --timeout: one still running that long (plus " +
         std::to_string(TargetDeadlineSeconds(0)) +
         " s) after it began is given up and reported as past the timeout, and the others go "
         "on; the program does not end for it.\nAfter a failed step, a diagnosis names the likely "
         "causes, each with what to do; after a passing attach it describes the connection and "
         "warns of a weak one (a passing run still exits with 0). " +
         CauseListSentence() +
         "\nSIGINT and SIGTERM end the run within a second: the "
         "running call is aborted where the "
         "library can do it, what was attached is detached, and the report shows the running step "
         "and the later ones as interrupted. The terminal's echo comes back however the password "
         "prompt ends.\n";
}

}  // namespace

std::string ExitStatusHelp() {
  std::string help = ExitStatusSentence();
  help += "\n";
  help += WorstStatusSentence();
  help +=
      " With --alive, a target whose server answered as Firebird counts as passed, even when it "
      "refused the login. With --format nagios the status is the plugin's: 0 OK, 1 WARNING, 2 "
      "CRITICAL, 3 UNKNOWN (a usage error, a refused targets or passwords file, a library that "
      "would not load or lacks an entry point); a failed step or one past the timeout is "
      "CRITICAL, and --timeout also bounds the whole plugin: what is not done when it runs out "
      "is given up as past the timeout.";
  return help;
}

const char* const PasswordOptionRefusal =
    "ibapicheck has no --password option: a command line is visible to every user of the "
    "machine. The password comes from the environment variable DatabasePassword, as for "
    "ibapitest; without it, ibapicheck asks for it on the terminal.";

std::variant<Options, CommandLineExit> ReadCommandLine(int argc, const char* const* argv,
                                                       const std::string& defaultDatabase) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      break;
    }
    if (std::strcmp(argv[i], "--password") == 0 || std::strncmp(argv[i], "--password=", 11) == 0) {
      return UsageExit(AsksForNagios(argc, argv), std::string(PasswordOptionRefusal) + "\n");
    }
  }

  const bool help = AsksForHelp(argc, argv);
  Options options;
  options.Database = defaultDatabase;
  options.Jobs = fleet::DefaultJobs;
  CLI::App app{
      "Checks a client library of the InterBase C interface and one or many databases: loads "
      "the library once, then for each database attaches, reads what the database says about "
      "itself, starts and rolls back a transaction and detaches, timing each step.",
      "ibapicheck"};
  app.set_version_flag("--version", std::string("ibapicheck ") + IBAPICHECK_VERSION);
  app.add_option("--library", options.Library,
                 "The client library to load: a bare name is found as ibapitest finds "
                 "gds32.dll, a name with a path separator is loaded from that path; a path "
                 "that is not a regular file (a folder, a named pipe, a device) is refused "
                 "before it is opened")
      ->capture_default_str();
  app.add_option("--user", options.User,
                 "The user name to attach as, at most " + std::to_string(MaxUserNameBytes) +
                     " bytes: Firebird's engine allows no longer name, and a Firebird 3 server "
                     "aborts on one, so a longer one is refused before any call")
      ->check([](const std::string& user) { return UserNameRefusal(user.size()); })
      ->capture_default_str();
  app.add_option("--timeout", options.TimeoutSeconds,
                 "The longest each step may take, in seconds, the load and the resolve "
                 "included")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  auto* json = app.add_flag("--json", options.Json, "The same as --format json");
  std::string format = "text";
  app.add_option("--format", format,
                 "text: each target's report, then (with several targets) a summary table; "
                 "json: one JSON object, or with several targets (or --targets) one object per "
                 "line with \"target\", each written as its target ends; nagios: a Nagios or "
                 "Icinga plugin's status line and performance data; prometheus: the text "
                 "exposition format")
      ->check(CLI::IsMember(FormNames()))
      ->excludes(json)
      ->capture_default_str();
  app.add_option("--targets", options.TargetsFile,
                 "A list of databases to check after the DATABASE arguments (\"-\": the standard "
                 "input): one a line, the database, then optionally a tab and a user name; \"#\" "
                 "starts a comment, blank lines are skipped. At most " +
                     std::to_string(fleet::MaxTargetsFileBytes / (1024 * 1024)) +
                     " MiB, a line at most " + std::to_string(fleet::MaxTargetLineBytes / 1024) +
                     " KiB; it is read as checks free up");
  app.add_option("--jobs", options.Jobs,
                 "How many targets are checked at once, on threads of this one process; the "
                 "library is loaded and resolved once")
      ->check(CLI::Range(1, fleet::MaxJobs))
      ->capture_default_str();
  app.add_option("--passwords", options.PasswordsFile,
                 "A passwords file in the form of PostgreSQL's .pgpass, lines "
                 "DATABASE-PATTERN:USER:PASSWORD (\"*\" matches any text, \"\\:\" and "
                 "\"\\\\\" escape), refused when its group or others may use it; default "
                 "$XDG_CONFIG_HOME/ibapitest/passwords (~/.config when that is not set) where "
                 "it exists. DatabasePassword stays the password of a target that no line "
                 "matches");
  app.add_option_function<std::vector<std::string>>(
         "--warning",
         [&options](const std::vector<std::string>& texts) {
           ReadThresholds("--warning", texts, monitoring::PluginState::Warning, options.Thresholds);
         },
         "With --format nagios, repeatable: WARNING when NAME's value is outside RANGE "
         "(NAME=RANGE; a bare RANGE is the attach's time in seconds). RANGE is the plugin "
         "guidelines' [@]start:end: \"10\" is 0 to 10, \"10:\" 10 and up, \"~:10\" up to 10, "
         "\"@10:20\" alerts inside. NAME is one of " +
             (help ? ThresholdNamesText() : std::string()) +
             " (gaps in transactions, size and memory in bytes)")
      ->type_name("[NAME=]RANGE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option_function<std::vector<std::string>>(
         "--critical",
         [&options](const std::vector<std::string>& texts) {
           ReadThresholds("--critical", texts, monitoring::PluginState::Critical,
                          options.Thresholds);
         },
         "With --format nagios, repeatable: CRITICAL when NAME's value is outside RANGE, as "
         "--warning")
      ->type_name("[NAME=]RANGE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--output", options.OutputFile,
                 "Writes the output to this file instead of the standard output, all at once "
                 "(a temporary file in the same folder, then a rename), as node_exporter's "
                 "textfile collector expects of --format prometheus; the same for every other "
                 "format");
  app.add_flag("--no-retry", options.NoRetry,
               "After a failed attach, do not attach again with other client settings (at most " +
                   std::to_string(diagnosis::MostRetries) +
                   " attaches, each with one setting changed, to name the cause)");
  app.add_flag("--alive", options.Alive,
               "Only whether each server is up, as pg_isready tells: a server that answers as "
               "Firebird counts as up even when it refuses the login; no password is sent and "
               "nothing is tried again");
  auto* listen = app.add_option(
      "--listen", options.Listen,
      "Serve as a Prometheus exporter on ADDRESS:PORT (127.0.0.1:9399, [::1]:9399, :9399 for "
      "every address) until SIGTERM: /probe?target=NAME checks one target of --targets, "
      "which it needs, NAME its database (USER@DATABASE where its line names a user); "
      "/metrics has the exporter's own series; --jobs probes at once, each bounded by "
      "Prometheus's scrape timeout and --timeout");
  app.add_option("--web.config.file", options.WebConfigFile,
                 "With --listen: TLS and basic auth in the form of Prometheus's exporters' web "
                 "configuration (tls_server_config, basic_auth_users with bcrypt hashes)")
      ->needs(listen);
  app.add_option("--modules", options.ModulesFile,
                 "With --listen: the probe modules that /probe?target=NAME&module=M chooses "
                 "from, in YAML (modules: NAME: timeout, alive, connection_query); a probe with "
                 "no module takes the command line's settings")
      ->needs(listen);
  app.add_option(
      "DATABASE", options.Databases,
      "The databases to attach to, checked in this order (default " + defaultDatabase + ")");
  // The footer's sentences walk the tables of causes and statuses: made only for the help.
  if (help) {
    app.footer(HelpFooter());
  }

  try {
    app.parse(argc, argv);
    options.UserGiven = app.count("--user") > 0;
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    if (status == 0) {
      return CommandLineExit{0, out.str(), err.str()};
    }
    return UsageExit(AsksForNagios(argc, argv), err.str());
  }
  if (options.Listen && (!options.TargetsFile || !options.Databases.empty())) {
    return UsageExit(false,
                     "ibapicheck: --listen probes only the targets of --targets FILE, and takes "
                     "no DATABASE: a probe that attaches wherever a request says is an open "
                     "relay.\n");
  }
  if (!options.Databases.empty()) {
    options.Database = options.Databases.front();
  }
  // --format's check let only the table's names through.
  options.Format = FormNamed(format)->Format;
  if (options.Json) {
    options.Format = OutputFormat::Json;
  }
  options.Json = options.Format == OutputFormat::Json;
  // Asking only whether a server is up tries nothing again.
  options.NoRetry = options.NoRetry || options.Alive;
  return options;
}

}  // namespace check
