// ibapicheck: the same test as ibapitest's window, from the command line, reporting everything.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "check/CheckPlatform.h"
#include "check/CheckProcess.h"
#include "check/exporter/Exporter.h"
#include "check/program/CommandLine.h"
#include "check/program/InterruptRegistry.h"
#include "check/program/PasswordPolicy.h"
#include "check/program/Pipeline.h"
#include "check/program/ProgramEnd.h"
#include "check/report/Nagios.h"
#include "check/report/TextAndJson.h"
#include "interface/ConnectionValues.h"

int main(int argc, char** argv) {
  // Before anything opens a file or loads a library: the standard descriptors taken, the
  // signals held back for the one thread that waits for them.
  const check::StartState start = check::PrepareProcess();
  // Never destroyed: the interrupt's thread may use them while this thread exits.
  static auto* const end = new check::ProgramEnd(start);
  static auto* const interrupts = new check::InterruptRegistry;

  // Taken out of the environment before anything else runs, so that nothing started later
  // inherits it.
  std::optional<std::string> setting =
      check::TakePasswordSetting(connection::DatabasePasswordSetting);
  check::WaitForInterrupts([](int signal) {
    // An exporter stops serving, and ends by itself.
    if (check::exporter::StopServing(signal)) {
      return;
    }
    check::RestoreTerminal();
    const std::string name = check::InterruptName(signal);
    const auto states = interrupts->Interrupt(signal, name);
    const bool oneReport = interrupts->EndsWithOneReport();
    if (!states || (oneReport && states->empty())) {
      // No run goes on: nothing to report.
      std::_Exit(check::SignalStatusBase + signal);
    }
    if (oneReport) {
      check::EndInterruptedProgram(*end, states->front(), signal, name);
    }
    // The targets end as interrupted and are written as they end; one whose call cannot be
    // aborted does not hold the program past the second within which a signal ends it.
    std::this_thread::sleep_for(check::InterruptWaitForRun + check::ExitGrace);
    std::fflush(stdout);
    std::_Exit(check::SignalStatusBase + signal);
  });

  auto read = check::ReadCommandLine(argc, argv, connection::DatabasePath);
  if (auto* done = std::get_if<check::CommandLineExit>(&read)) {
    const bool written = done->Output.empty() || end->Write(done->Output);
    std::fputs(done->Error.c_str(), stderr);
    return check::StatusAfterWrite(done->Status, written);
  }
  const check::Options options = std::get<check::Options>(read);
  // Before any input is read: the exporter reads them itself.
  if (options.Listen) {
    if (const auto status = check::exporter::HandOverToExporter(argv, setting)) {
      return *status;
    }
  }
  const bool nagios = options.Format == check::OutputFormat::Nagios;
  // A refused input file: as a usage error, in the plugin's form when it is asked for.
  const auto refuse = [&](const std::string& message) {
    if (nagios) {
      end->Write(check::monitoring::UnknownLine(message));
    }
    std::fprintf(stderr, "ibapicheck: %s\n", message.c_str());
    return nagios ? check::monitoring::PluginExitStatus(check::monitoring::PluginState::Unknown)
                  : check::UsageErrorStatus;
  };

  // Never destroyed: a target given up keeps its thread, which may still read it.
  static auto* const book = new check::fleet::PasswordBook;
  const std::string passwords = options.PasswordsFile.value_or(
      check::fleet::DefaultPasswordsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
  // The default file counts only where it is there to be read: a home this user may not enter
  // (a service's) is no refused file.
  std::error_code unreachable;
  const bool present = options.PasswordsFile.has_value() ||
                       (!passwords.empty() && std::filesystem::exists(passwords, unreachable));
  if (present) {
    auto readBook = check::fleet::PasswordBook::Read(passwords, options.PasswordsFile.has_value());
    if (auto* refusal = std::get_if<std::string>(&readBook)) {
      return refuse(*refusal);
    }
    *book = std::move(std::get<check::fleet::PasswordBook>(readBook));
  }

  std::unique_ptr<check::fleet::TargetSource> list;
  if (options.TargetsFile) {
    auto opened = check::fleet::TargetListReader::Open(*options.TargetsFile);
    if (auto* refusal = std::get_if<check::fleet::TargetsError>(&opened)) {
      return refuse(refusal->Message);
    }
    list = std::move(std::get<std::unique_ptr<check::fleet::TargetListReader>>(opened));
  }
  std::vector<std::string> databases = options.Databases;
  if (databases.empty() && !options.TargetsFile) {
    databases.push_back(options.Database);
  }
  // Never destroyed, as the book: a target given up keeps its thread.
  static auto* const targets = new check::fleet::TargetSequence(databases, std::move(list));
  static auto* const runOptions = new check::Options(options);
  static auto* const runSetting = new std::optional<std::string>(std::move(setting));
  check::PipelineInputs inputs;
  inputs.Check = runOptions;
  inputs.Targets = targets;
  inputs.Book = book;
  inputs.Setting = runSetting;
  inputs.Interrupts = interrupts;
  inputs.End = end;
  if (options.Listen) {
    return check::exporter::ServeExporter(inputs);
  }
  const check::PipelineEnd ended = check::RunPipeline(inputs);
  if (ended.Abandoned > 0) {
    // A target given up is still inside the library: no exit handler may run under it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(ended.Status);
  }
  check::EndRunWhereSafe(ended.Status);
  return ended.Status;
}
