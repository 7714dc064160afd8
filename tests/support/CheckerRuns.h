// The built ibapicheck run as the tests run it, and what it wrote read back: the one runner of
// the checker for every test program that engine_test_program makes.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/EngineSupport.h"

namespace enginetest {

// The built ibapicheck, and the Firebird client library of this machine (Debian's
// libfbclient.so.2) that most tests name with --library.
const std::string& CheckerProgram();
const std::string& FirebirdClientLibrary();

// The checker's run with `arguments` as they are, on this process's environment changed by
// `environment` (as RunProgram takes it), with nothing on its input; killed after `limit`.
ProgramRun RunChecker(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {},
                      std::chrono::seconds limit = std::chrono::seconds(120));

// The checker's run on Firebird's own library ("--library" first), with XDG_CONFIG_HOME at
// `configHome` so that no passwords file of the caller's is read, `environment` changed
// further, and `input` on its standard input; killed after two minutes.
ProgramRun CheckOnFirebirdsLibrary(const std::vector<std::string>& arguments,
                                   const std::string& configHome,
                                   std::map<std::string, std::string> environment = {},
                                   const std::string& input = "");

// The one JSON value that `run` wrote; fails the test, naming the output, and gives an empty
// object when it is not one.
nlohmann::json ParseJsonReport(const ProgramRun& run);

// `text`'s lines, without their line ends; a last line with no end is a line too.
std::vector<std::string> SplitLines(const std::string& text);

// Each line of `run`'s output as one JSON value (JSON Lines); fails the test, naming the line
// and the output, for a line that is not one, which is left out.
std::vector<nlohmann::json> ParseJsonLines(const ProgramRun& run);

}  // namespace enginetest
