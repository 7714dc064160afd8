// Reading the command line: the options, their defaults and the refusal of --password.
#include "check/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <sstream>

#include "check/CheckReport.h"
#include "check/Diagnose.h"
#include "check/diagnosis/RetryPlan.h"

namespace check {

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
      return CommandLineExit{UsageErrorStatus, "", std::string(PasswordOptionRefusal) + "\n"};
    }
  }

  Options options;
  options.Database = defaultDatabase;
  CLI::App app{
      "Checks a client library of the InterBase C interface and one database: loads the "
      "library, resolves its entry points, attaches, reads what the database says about "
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
  app.add_flag("--json", options.Json, "Write one JSON object instead of text");
  app.add_flag("--no-retry", options.NoRetry,
               "After a failed attach, do not attach again with other client settings (at most " +
                   std::to_string(diagnosis::MostRetries) +
                   " attaches, each with one setting changed, to name the cause)");
  app.add_option("DATABASE", options.Database, "The database to attach to")->capture_default_str();
  app.footer(
      std::string(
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
      ExitStatusSentence() +
      "\nAfter a failed step, a diagnosis names the likely causes, each with what to do; after a "
      "passing attach it describes the connection and warns of a weak one (a passing run still "
      "exits with 0). " +
      CauseListSentence() +
      "\nSIGINT and SIGTERM end the run within a second: the running call is aborted where the "
      "library can do it, what was attached is detached, and the report shows the running step "
      "and the later ones as interrupted. The terminal's echo comes back however the password "
      "prompt ends.\n");

  try {
    app.parse(argc, argv);
    options.UserGiven = app.count("--user") > 0;
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    return CommandLineExit{status == 0 ? 0 : UsageErrorStatus, out.str(), err.str()};
  }
  return options;
}

}  // namespace check
