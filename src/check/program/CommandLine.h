// The check's command line, read with CLI11.
// A wrong command line is never raised: it comes back as a CommandLineExit with its message
// and status.
#pragma once

#include <string>
#include <variant>

#include "check/run/CheckRun.h"

namespace check {

// The command line asked for help or the version, or was wrong: what to print, where, and the
// exit status to end with.
struct CommandLineExit {
  int Status = 0;
  std::string Output;  // for the standard output
  std::string Error;   // for the standard error
};

// The message that refuses --password, saying where a password comes from.
extern const char* const PasswordOptionRefusal;

// The exit statuses as --help gives them: ExitStatusSentence, then the order of several
// targets' statuses and the statuses of --alive and --format nagios.
std::string ExitStatusHelp();

// Reads `ibapicheck [--library NAME] [--user NAME] [--timeout SECONDS] [--json | --format F]
// [--targets FILE] [--jobs N] [--passwords FILE] [--warning S] [--critical S] [--output FILE]
// [--alive] [--no-retry] [--listen ADDRESS:PORT [--web.config.file FILE]] [DATABASE...]`, --help
// and --version; --listen needs --targets and no DATABASE. The first DATABASE
// (Options::Database) defaults to `defaultDatabase`. Any --password is refused before anything else
// is read. Unknown options and bad values get CLI11's message and status UsageErrorStatus; with
// --format nagios on the command line, the plugin's UNKNOWN status and a status line instead.
std::variant<Options, CommandLineExit> ReadCommandLine(int argc, const char* const* argv,
                                                       const std::string& defaultDatabase);

}  // namespace check
