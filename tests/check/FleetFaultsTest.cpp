// The built ibapicheck's runs for many targets against what once misled it: an --output path
// that is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "check/CheckReport.h"
#include "tests/bridge/EngineSupport.h"

namespace {

using namespace enginetest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;

// ibapicheck on Firebird's own library, with no passwords file of the caller's.
ProgramRun Check(const std::vector<std::string>& arguments, const std::string& configHome,
                 std::map<std::string, std::string> environment = {}) {
  std::vector<std::string> command = {Checker, "--library", Client};
  command.insert(command.end(), arguments.begin(), arguments.end());
  environment.emplace("XDG_CONFIG_HOME", configHome);
  return RunProgram(command, environment, "", std::chrono::seconds(120));
}

mode_t KindAt(const std::string& path) {
  struct stat state {};
  return lstat(path.c_str(), &state) == 0 ? (state.st_mode & S_IFMT) : 0;
}

TEST(OutputPaths, APipeOrALinkNamedByOutputIsRefusedWithStatusEightAndLeftAsItWas) {
  TemporaryFolder folder;
  const std::string pipe = folder.Path() + "/pipe.prom";
  const std::string link = folder.Path() + "/link.prom";
  const std::string target = folder.Path() + "/target.prom";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  WriteFile(target, "old\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const auto& [path, kind, said] :
       {std::tuple<std::string, mode_t, std::string>{pipe, S_IFIFO, "a named pipe (FIFO)"},
        {link, S_IFLNK, "a symbolic link"}}) {
    SCOPED_TRACE(path);
    for (const char* format : {"prometheus", "nagios", "json"}) {
      const ProgramRun run = Check(
          {"--format", format, "--output", path, folder.Path() + "/missing.fdb"}, folder.Path());
      ASSERT_FALSE(run.TimedOut) << run.Output;
      EXPECT_EQ(run.ExitCode, check::UnwrittenReportStatus) << format << ":\n" << run.Output;
      EXPECT_NE(run.Output.find("\"" + path + "\": it is " + said + ", not a regular file"),
                std::string::npos)
          << format << ":\n"
          << run.Output;
      EXPECT_EQ(KindAt(path), kind) << "replaced by the " << format << " run";
    }
  }
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.prom", "pipe.prom", "target.prom"}))
      << "a temporary file was left behind";
}

}  // namespace
