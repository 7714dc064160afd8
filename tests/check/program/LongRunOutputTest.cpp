// The built ibapicheck over a list long enough that each form's closing output outgrows the
// buffer it keeps in memory and goes through its temporary files: every form's output is still
// whole (each target once, in every family, line and row), the exposition passes promtool, and
// the summary's columns still line up.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/report/PrometheusSeries.h"
#include "check/report/ScratchText.h"
#include "tests/check/program/RefusingPort.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;
namespace series = check::monitoring::series;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;
constexpr int Targets = 400;
// Long names, so that one family's samples (one line a target) outgrow the kept buffer.
const std::string LongFolder(200, 'd');

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LongRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(refusing_.Port(), 0) << "no port of 127.0.0.1 could be bound";
    std::string list;
    for (int i = 0; i < Targets; ++i) {
      names_.push_back(refusing_.Target(LongFolder + "/db-" + std::to_string(i)));
      list += names_.back() + "\n";
    }
    WriteFile(folder_.Path() + "/targets", list);
  }

  // The run in `format` with --output; its output file's text. Fails the test on another exit.
  std::string Run(const std::string& format, int status) {
    const std::string output = folder_.Path() + "/out." + format;
    const ProgramRun run = RunProgram(
        {Checker, "--library", Client, "--jobs", "16", "--timeout", "120", "--format", format,
         "--targets", folder_.Path() + "/targets", "--output", output},
        {{"XDG_CONFIG_HOME", folder_.Path() + "/config"}}, "", std::chrono::seconds(240));
    EXPECT_EQ(run.ExitCode, status) << format << ": " << run.Output;
    return ReadWhole(output);
  }

  // Each target named once among `lines` that begin with `prefix`, and no other such line.
  void ExpectEachTargetOnce(const std::vector<std::string>& lines, const std::string& prefix,
                            const std::string& what) {
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) != 0) {
        continue;
      }
      bool named = false;
      for (const std::string& name : names_) {
        // The name ends at a quote, a colon or a blank in every form.
        const std::size_t at = line.find(name);
        if (at != std::string::npos &&
            (at + name.size() == line.size() ||
             std::string("\": ").find(line[at + name.size()]) != std::string::npos)) {
          ++seen[name];
          named = true;
        }
      }
      EXPECT_TRUE(named) << what << ": a line names no target: " << line.substr(0, 120);
    }
    EXPECT_EQ(seen.size(), names_.size()) << what << ": not every target is there";
    for (const auto& [name, count] : seen) {
      EXPECT_EQ(count, 1) << what << ": " << name << " is there " << count << " times";
    }
  }

  TemporaryFolder folder_;
  RefusingPort refusing_;
  std::vector<std::string> names_;
};

TEST_F(LongRun, PrometheusIsWholeAndPassesPromtool) {
  const std::string exposition = Run("prometheus", 4);
  const std::vector<std::string> lines = SplitLines(exposition);
  std::size_t upBytes = 0;
  for (const std::string& line : lines) {
    upBytes += line.rfind(std::string(series::Up.Name) + "{", 0) == 0 ? line.size() + 1 : 0;
  }
  // Else the run would never have left the buffer in memory, and would show nothing here.
  ASSERT_GT(upBytes, check::monitoring::ScratchText::BufferBytes);
  // Every family that a refused target has a sample in (firebird_info is written only where the
  // server said something).
  for (const char* family :
       {series::Up.Name, series::CheckDuration.Name, series::CheckStatus.Name}) {
    SCOPED_TRACE(family);
    int helps = 0;
    for (const std::string& line : lines) {
      helps += line.rfind(std::string("# HELP ") + family + " ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(helps, 1);
    ExpectEachTargetOnce(lines, std::string(family) + "{", family);
  }
  const ProgramRun promtool = RunProgram({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"",
                                          PROMTOOL_PROGRAM, folder_.Path() + "/out.prometheus"},
                                         {}, "", std::chrono::seconds(60));
  EXPECT_EQ(promtool.ExitCode, 0) << promtool.Output;
}

TEST_F(LongRun, NagiosGivesEveryLineAndItsDataOnce) {
  const std::vector<std::string> lines = SplitLines(Run("nagios", 2));
  // The first line, one line a target, then the data of every target but the first, which
  // rides on the last target's line.
  ASSERT_EQ(lines.size(), 2u * Targets) << lines.front();
  EXPECT_EQ(lines.front().rfind("FIREBIRD CRITICAL - " + std::to_string(Targets) +
                                    " targets: " + std::to_string(Targets) +
                                    " CRITICAL, 0 WARNING, 0 UNKNOWN, 0 OK",
                                0),
            0u)
      << lines.front();
  std::vector<std::string> targetLines(lines.begin() + 1, lines.begin() + 1 + Targets);
  // The last line carries the first target's data, which names that target too.
  const std::size_t data = targetLines.back().find(" | '");
  ASSERT_NE(data, std::string::npos) << targetLines.back();
  targetLines.back().resize(data);
  ExpectEachTargetOnce(targetLines, "CRITICAL - ", "the targets' lines");
  const std::vector<std::string> dataLines(lines.begin() + 1 + Targets, lines.end());
  for (const std::string& line : dataLines) {
    EXPECT_EQ(line.rfind("'127.0.0.1/", 0), 0u) << line.substr(0, 120);
  }
}

TEST_F(LongRun, TheSummaryHasEveryRowInItsColumns) {
  const std::vector<std::string> lines = SplitLines(Run("text", 4));
  const auto summary = std::find(lines.begin(), lines.end(), "Summary");
  ASSERT_NE(summary, lines.end()) << "no summary table";
  ASSERT_EQ(lines.end() - summary, Targets + 2) << "the heading and one row a target";
  const std::string& heading = summary[1];
  const std::size_t result = heading.find("Result");
  ASSERT_NE(result, std::string::npos) << heading;
  const std::vector<std::string> rows(summary + 2, lines.end());
  for (const std::string& row : rows) {
    EXPECT_EQ(row.compare(result, 14, "attach failed "), 0) << row.substr(0, 300);
  }
  ExpectEachTargetOnce(rows, "127.0.0.1/", "the summary's rows");
}

TEST_F(LongRun, JsonLinesHoldsEachTargetOnce) {
  const std::vector<std::string> lines = SplitLines(Run("json", 4));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(Targets));
  ExpectEachTargetOnce(lines, "{\"target\":\"", "the JSON lines");
}

}  // namespace
