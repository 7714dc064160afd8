// The built ibapicheck on many targets, traced by strace: the client settings (firebird.conf,
// the lock folder's owner and group in the user database) are read once for the run, not once
// a target, while a single run still reads them for its one target.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/check/program/RefusingPort.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;
constexpr int Targets = 20;

// How many times the traced run opened a file whose name ends with `name`.
int OpensOf(const std::string& trace, const std::string& name) {
  std::istringstream in(trace);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("open") != std::string::npos && line.find(name + "\"") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The trace of the checker's file opens on `arguments`.
std::string TracedRun(const std::vector<std::string>& arguments, const TemporaryFolder& folder) {
  const std::string trace = folder.Path() + "/trace";
  std::vector<std::string> command = {
      STRACE_PROGRAM, "-f", "-e", "trace=open,openat", "-o", trace, Checker, "--library", Client};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // A lock folder of the test's own, there to be examined, so that its owner is looked up;
  // and no leak check in a sanitizer build, which cannot run under strace.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const ProgramRun run = RunProgram(
      command,
      {{"XDG_CONFIG_HOME", folder.Path() + "/config"},
       {"FIREBIRD_LOCK", folder.Path() + "/lock"},
       {"ASAN_OPTIONS", std::string(sanitizer == nullptr ? "" : sanitizer) + ":detect_leaks=0"}},
      "", std::chrono::seconds(120));
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  return ReadWhole(trace);
}

TEST(SharedSettings, ARunOfManyTargetsReadsTheClientSettingsOnce) {
  TemporaryFolder folder;
  std::filesystem::create_directories(folder.Path() + "/lock");
  const RefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0) << "no port of 127.0.0.1 could be bound";
  std::string list;
  for (int i = 0; i < Targets; ++i) {
    list += refusing.Target("db-" + std::to_string(i)) + "\n";
  }
  WriteFile(folder.Path() + "/targets", list);

  // One run of one target: the library reads firebird.conf once, and the diagnosis once.
  const std::string single = TracedRun({"--format", "json", refusing.Target("one")}, folder);
  const int singleOpens = OpensOf(single, "/firebird.conf");
  ASSERT_GE(singleOpens, 2) << "the diagnosis of a single run read no settings:\n" << single;

  const std::string many =
      TracedRun({"--format", "json", "--targets", folder.Path() + "/targets"}, folder);
  EXPECT_EQ(OpensOf(many, "/firebird.conf"), singleOpens)
      << "firebird.conf was read again for targets after the first";
  const int singleGroups = OpensOf(single, "/etc/group");
  ASSERT_GE(singleGroups, 1) << "a single run looked up no lock folder's group:\n" << single;
  EXPECT_EQ(OpensOf(many, "/etc/group"), singleGroups)
      << "the lock folder's owner was looked up again for targets after the first";
}

}  // namespace
