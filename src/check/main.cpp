// ibapicheck: the same test as ibapitest's window, from the command line, reporting everything.
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "check/CheckOutput.h"
#include "check/CheckPlatform.h"
#include "check/CommandLine.h"
#include "check/Password.h"
#include "interface/ConnectionValues.h"

int main(int argc, char** argv) {
  // Taken out of the environment before anything else runs, so that nothing started later
  // inherits it.
  std::optional<std::string> setting =
      check::TakePasswordSetting(connection::DatabasePasswordSetting);
  auto read = check::ReadCommandLine(argc, argv, connection::DatabasePath);
  if (auto* done = std::get_if<check::CommandLineExit>(&read)) {
    std::fputs(done->Output.c_str(), stdout);
    std::fputs(done->Error.c_str(), stderr);
    return done->Status;
  }
  const check::Options options = std::get<check::Options>(read);

  const bool live = !options.Json && check::StandardOutputIsTerminal();
  check::LiveLines lines(stdout);
  check::Quiet quiet;
  const check::Report report = check::RunCheck(
      options, [&] { return check::PasswordFor(setting, options.User); },
      live ? static_cast<check::Progress&>(lines) : quiet,
      [&](const check::Report& overrun, check::Step step) {
        check::EndOverrunningProgram(overrun, step, options.Json, live);
      });
  setting.reset();
  if (live) {
    std::fputs("\n", stdout);
  }
  std::fputs(check::FormatReport(report, options.Json).c_str(), stdout);
  std::fflush(stdout);
  return check::ExitStatus(report);
}
