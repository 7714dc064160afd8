// Running the programs under comparison as processes: their wall time, peak memory and exit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
  double seconds = 0;
  double peakBytes = 0;
  double cpuSeconds = 0;  // user and system time
};

// Starts `arguments` (the program's path first) with `input` as its standard input (a file, or
// /dev/null), its standard output to /dev/null, and this process's environment plus `extra`
// ("NAME=value" texts, which replace variables of the same name), and waits for it. Nothing,
// with `error` set, when it cannot start or ends other than with status `expected`; `error`
// then holds the first line the program wrote to its standard error.
std::optional<ProcessRun> RunProcess(const std::vector<std::string>& arguments,
                                     const std::string& input, std::string& error,
                                     const std::vector<std::string>& extra = {}, int expected = 0);

// A file, made once beside the benchmark program, holding the statements that isql-fb runs on
// its standard input: SHOW VERSION and SHOW DATABASE.
const std::string& IsqlInput();

}  // namespace bench
