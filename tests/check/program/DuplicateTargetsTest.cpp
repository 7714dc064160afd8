// The built ibapicheck on a list that names a target twice (the same line twice, or "db<TAB>u"
// and "u@db", which are one target and one Prometheus series): refused with a sentence naming
// both places; targets that only look alike are checked, and promtool accepts their output.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DuplicateTargets, AreRefusedNamingBothPlacesAndLookalikesPassPromtool) {
  TemporaryFolder folder;
  const std::string a = folder.Path() + "/a.fdb";
  const std::string b = folder.Path() + "/b.fdb";
  const struct {
    const char* Name;
    std::string List;
    std::vector<std::string> Arguments;
    std::string Sentence;
  } refused[] = {
      {"a line given twice",
       a + "\n" + b + "\n" + a + "\n",
       {},
       "The target \"" + a +
           "\" at line 3 of the targets list was given before, at line 1 of "
           "the targets list"},
      {"a user by a tab and by @",
       a + "\tann\nann@" + a + "\n",
       {},
       "The target \"ann@" + a +
           "\" at line 2 of the targets list was given before, at line 1 "
           "of the targets list"},
      {"an argument and a line",
       a + "\n",
       {a},
       "The target \"" + a +
           "\" at line 1 of the targets list was given before, at DATABASE "
           "argument 1"},
  };
  const std::string list = folder.Path() + "/targets";
  const std::string output = folder.Path() + "/out.prom";
  for (const auto& row : refused) {
    SCOPED_TRACE(row.Name);
    WriteFile(list, row.List);
    std::vector<std::string> arguments = {"--format", "prometheus", "--output",
                                          output,     "--targets",  list};
    arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
    const ProgramRun run = CheckOnFirebirdsLibrary(arguments, folder.Path() + "/config");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find(row.Sentence), std::string::npos) << run.Output;
    EXPECT_EQ(ReadWhole(output), "") << "an exposition was written for a refused list";
  }

  // Alike, not the same: another user, another database, a user of another case.
  WriteFile(list, a + "\n" + a + "\tann\n" + a + "\tAnn\n" + b + "\n");
  const ProgramRun run = CheckOnFirebirdsLibrary(
      {"--format", "prometheus", "--output", output, "--targets", list}, folder.Path() + "/config");
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  const std::string exposition = ReadWhole(output);
  EXPECT_NE(exposition.find("firebird_up{target=\"Ann@" + a + "\"} 0"), std::string::npos)
      << exposition;
  const ProgramRun promtool =
      RunProgram({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", PROMTOOL_PROGRAM, output},
                 {}, "", std::chrono::seconds(60));
  EXPECT_EQ(promtool.ExitCode, 0) << promtool.Output << "\n" << exposition;
}

}  // namespace
