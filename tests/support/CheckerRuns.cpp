// The checker's runs in the tests, and the readings of its JSON and its lines.
#include "tests/support/CheckerRuns.h"

#include <gtest/gtest.h>

#include <sstream>

namespace enginetest {

// Runs the checker as a child process through RunProgram and turns its captured output into lines
// or JSON values. Both runners put the program's path first, then the caller's arguments, and hand
// back the ProgramRun that the parsers take. Bad output is recorded as a test failure rather than
// thrown, so a caller still gets a value to go on with.
const std::string& CheckerProgram() {
  static const std::string program = CHECKER_PROGRAM;
  return program;
}

const std::string& FirebirdClientLibrary() {
  static const std::string library = FIREBIRD_CLIENT;
  return library;
}

ProgramRun RunChecker(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      std::chrono::seconds limit) {
  std::vector<std::string> command = {CheckerProgram()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment, "", limit);
}

ProgramRun CheckOnFirebirdsLibrary(const std::vector<std::string>& arguments,
                                   const std::string& configHome,
                                   std::map<std::string, std::string> environment,
                                   const std::string& input) {
  std::vector<std::string> command = {CheckerProgram(), "--library", FirebirdClientLibrary()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // emplace leaves an XDG_CONFIG_HOME that the caller already put into `environment`, so such an
  // entry wins over `configHome`.
  environment.emplace("XDG_CONFIG_HOME", configHome);
  return RunProgram(command, environment, input, std::chrono::seconds(120));
}

nlohmann::json ParseJsonReport(const ProgramRun& run) {
  try {
    return nlohmann::json::parse(run.Output);
  } catch (const nlohmann::json::exception& error) {
    ADD_FAILURE() << "not one JSON value (" << error.what() << "):\n" << run.Output;
    return nlohmann::json::object();
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<nlohmann::json> ParseJsonLines(const ProgramRun& run) {
  std::vector<nlohmann::json> values;
  for (const std::string& line : SplitLines(run.Output)) {
    // With the last argument false the parser returns a discarded value instead of throwing, so
    // one bad line does not stop the reading of the rest. An empty line counts as bad too.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) {
      ADD_FAILURE() << "a line that is no JSON value: " << line << "\nin:\n" << run.Output;
      continue;
    }
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace enginetest
