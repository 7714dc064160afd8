// ibapicheck: the same test as ibapitest's window, from the command line, reporting everything.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "check/CheckOutput.h"
#include "check/CheckPlatform.h"
#include "check/CheckProcess.h"
#include "check/CommandLine.h"
#include "check/Password.h"
#include "check/ProgramEnd.h"
#include "interface/ConnectionValues.h"

int main(int argc, char** argv) {
  // Before anything opens a file or loads a library: the standard descriptors taken, the
  // signals held back for the one thread that waits for them.
  const check::StartState start = check::PrepareProcess();
  // Never destroyed: the interrupt's thread may use them while this thread exits.
  static auto* const end = new check::ProgramEnd(start);
  static auto* const interruption = new check::Interruption;

  // Taken out of the environment before anything else runs, so that nothing started later
  // inherits it.
  std::optional<std::string> setting =
      check::TakePasswordSetting(connection::DatabasePasswordSetting);
  check::WaitForInterrupts([](int signal) {
    check::RestoreTerminal();
    const std::string name = check::InterruptName(signal);
    const std::optional<check::InterruptedRun> interrupted = interruption->Interrupt(signal, name);
    if (!interrupted) {
      // No run goes on: nothing to report.
      std::_Exit(check::SignalStatusBase + signal);
    }
    check::EndInterruptedProgram(*end, *interrupted, signal, name);
  });

  auto read = check::ReadCommandLine(argc, argv, connection::DatabasePath);
  if (auto* done = std::get_if<check::CommandLineExit>(&read)) {
    const bool written = done->Output.empty() || end->Write(done->Output);
    std::fputs(done->Error.c_str(), stderr);
    return check::StatusAfterWrite(done->Status, written);
  }
  const check::Options options = std::get<check::Options>(read);

  const bool live = !options.Json && check::StandardOutputIsTerminal();
  end->SetForm(options.Json, live);
  check::LiveLines lines(stdout);
  check::Quiet quiet;
  const check::Report report = check::RunCheck(
      options, [&] { return check::PasswordFor(setting, options.User); },
      live ? static_cast<check::Progress&>(lines) : quiet,
      [&](const check::Report& overrun, check::Step step) {
        check::EndOverrunningProgram(*end, overrun, step);
      },
      interruption);
  setting.reset();
  return end->Finish(report);
}
