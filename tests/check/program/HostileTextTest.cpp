// The built ibapicheck on hostile text from the real engine and the command line: database
// names holding a "|", line ends, escape sequences, BEL, tab, VT, FF and bytes that are no
// UTF-8, which Firebird's own message quotes back, held to the one line rule in every form;
// and the plugin's UNKNOWN line for a path, a folder and an argument that hold such text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check/report/LineRule.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;

// Names with every kind of byte that must not reach a line raw.
const std::vector<std::string> HostileNames = {
    "bar|'x'=1.fdb",
    "line\nFIREBIRD OK - forged.fdb",
    "title\x1b]0;owned\x07\x1b[41m.fdb",
    "tab\tvt\vff\f.fdb",
    "latin1\xe9.fdb",
};

// ibapicheck's standard output alone (its standard error thrown away), on Firebird's library
// and with no passwords file of the caller's unless `environment` names one.
ProgramRun CheckOutput(const std::vector<std::string>& arguments,
                       std::map<std::string, std::string> environment) {
  std::vector<std::string> command = {"/bin/sh", "-c",        "exec \"$0\" \"$@\" 2>/dev/null",
                                      Checker,   "--library", Client};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, environment, "", std::chrono::seconds(120));
}

// The bytes of `line` that no line may hold raw, as "\xNN" texts; empty when clean.
std::string RawBytesIn(const std::string& line, const check::LineRule& rule) {
  std::string found;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t length = check::ShownAsIs(line, at, rule);
    if (length == 0) {
      found += check::CleanText(line.substr(at, 1), rule) + " ";
      ++at;
    } else {
      at += length;
    }
  }
  return found;
}

class HostileText : public testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& name : HostileNames) {
      databases_.push_back(folder_.Path() + "/" + name);
    }
    environment_ = {{"XDG_CONFIG_HOME", folder_.Path() + "/config"}};
  }
  ProgramRun Run(const std::string& format) {
    std::vector<std::string> arguments = {"--format", format};
    arguments.insert(arguments.end(), databases_.begin(), databases_.end());
    return CheckOutput(arguments, environment_);
  }

  TemporaryFolder folder_;
  std::vector<std::string> databases_;
  std::map<std::string, std::string> environment_;
};

TEST_F(HostileText, FromTheEnginesOwnMessagesIsCleanInEveryForm) {
  // The plugin: a first line, a line per target (the last carrying the first target's data),
  // then a data line per further target, with "|" only on the first line and the last target's.
  const ProgramRun nagios = Run("nagios");
  ASSERT_FALSE(nagios.TimedOut);
  EXPECT_EQ(nagios.ExitCode, 2) << nagios.Output;
  const std::vector<std::string> lines = SplitLines(nagios.Output);
  ASSERT_EQ(lines.size(), 2 * HostileNames.size()) << nagios.Output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(RawBytesIn(lines[i], check::FieldLine), "") << lines[i];
    const auto bars = std::count(lines[i].begin(), lines[i].end(), '|');
    EXPECT_EQ(bars, i == 0 || i == HostileNames.size() ? 1 : 0) << lines[i];
    if (i >= 1 && i <= HostileNames.size()) {
      EXPECT_EQ(lines[i].rfind("CRITICAL - ", 0), 0u) << lines[i];
    }
  }
  // Each name reaches the lines cleaned, and reads back.
  EXPECT_NE(nagios.Output.find("title\\x1b]0;owned\\x07\\x1b[41m.fdb"), std::string::npos)
      << nagios.Output;
  EXPECT_NE(nagios.Output.find("bar\\x7c'x'=1.fdb"), std::string::npos) << nagios.Output;

  // The exposition: promtool accepts it, and no line holds a raw control.
  const ProgramRun prometheus = Run("prometheus");
  ASSERT_FALSE(prometheus.TimedOut);
  for (const std::string& line : SplitLines(prometheus.Output)) {
    EXPECT_EQ(RawBytesIn(line, check::FieldLine), "") << line;
  }
  const std::string exposition = folder_.Path() + "/out.prom";
  WriteFile(exposition, prometheus.Output);
  const ProgramRun promtool = RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", PROMTOOL_PROGRAM, exposition}, {}, "",
      std::chrono::seconds(60));
  EXPECT_EQ(promtool.ExitCode, 0) << promtool.Output << "\n" << prometheus.Output;

  // JSON Lines: each line parses and names its target exactly (U+FFFD for the byte that is
  // no UTF-8), with its own escapes.
  const ProgramRun jsonLines = Run("json");
  ASSERT_FALSE(jsonLines.TimedOut);
  const std::vector<std::string> objects = SplitLines(jsonLines.Output);
  ASSERT_EQ(objects.size(), HostileNames.size()) << jsonLines.Output;
  std::vector<std::string> targets;
  for (const std::string& line : objects) {
    EXPECT_EQ(RawBytesIn(line, check::FieldLine), "") << line;
    targets.push_back(nlohmann::json::parse(line).at("target").get<std::string>());
  }
  for (std::size_t i = 0; i + 1 < databases_.size(); ++i) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), databases_[i]), targets.end())
        << databases_[i];
  }
  EXPECT_NE(std::find(targets.begin(), targets.end(), folder_.Path() + "/latin1\xef\xbf\xbd.fdb"),
            targets.end());

  // The text, the summary table included: tabs only where the report keeps them.
  const ProgramRun text = Run("text");
  ASSERT_FALSE(text.TimedOut);
  for (const std::string& line : SplitLines(text.Output)) {
    EXPECT_EQ(RawBytesIn(line, check::TextLine), "") << line;
  }
  const auto summary = text.Output.find("\nSummary\n");
  ASSERT_NE(summary, std::string::npos) << text.Output;
  EXPECT_EQ(text.Output.find('\t', summary), std::string::npos) << text.Output.substr(summary);
}

TEST_F(HostileText, InAPathAFolderOrAnArgumentMakesOneUnknownLineWithNoData) {
  // A passwords file that others may read, in a configuration folder whose name holds a line.
  const std::string config = folder_.Path() + "/a\nFIREBIRD OK - b|'x'=1";
  std::filesystem::create_directories(config + "/ibapitest");
  WriteFile(config + "/ibapitest/passwords", "*:*:pw\n");
  chmod((config + "/ibapitest/passwords").c_str(), 0644);
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    std::map<std::string, std::string> Environment;
  } cases[] = {
      {"a targets path holding a bar", {"--targets", "/x|'x'=1"}, environment_},
      {"a configuration folder holding a line end",
       {"a.fdb", "b.fdb"},
       {{"XDG_CONFIG_HOME", config}}},
      {"a threshold holding a bar", {"--warning", "a|b=1", "a.fdb"}, environment_},
      {"a threshold holding an escape", {"--warning", "\x1b[2J\a", "a.fdb"}, environment_},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> arguments = {"--format", "nagios"};
    arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
    const ProgramRun run = CheckOutput(arguments, row.Environment);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 3) << run.Output;
    const std::vector<std::string> lines = SplitLines(run.Output);
    ASSERT_EQ(lines.size(), 1u) << run.Output;
    EXPECT_EQ(lines[0].rfind("FIREBIRD UNKNOWN - ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find('|'), std::string::npos) << lines[0];
    EXPECT_EQ(RawBytesIn(lines[0], check::FieldLine), "") << lines[0];
  }
}

}  // namespace
