// ibapicheck's command line: usage errors, the help, its manual page and README held to the
// exit statuses and the causes of the program, and names the library answers for.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "check/program/PasswordPolicy.h"
#include "tests/check/program/ProgramReport.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"

extern char** environ;

namespace {

using namespace enginetest;
using namespace programtest;
using nlohmann::json;

const std::string Checker = CheckerProgram();

// The manual page that help2man makes from --help at packaging, as here, as its roff with the
// escapes of "-", "'" and "\\" undone; empty, having failed the test, when help2man fails.
std::string ManualPageText() {
  const TemporaryFolder folder;
  const std::string manual = folder.Path("ibapicheck.1");
  const ProgramRun made = RunProgram(
      {HELP2MAN_PROGRAM, "--no-info", "--no-discard-stderr", "--output", manual, Checker}, {}, "",
      std::chrono::seconds(60));
  EXPECT_EQ(made.ExitCode, 0) << "help2man failed:\n" << made.Output;
  std::ifstream manualFile(manual);
  std::string roff((std::istreambuf_iterator<char>(manualFile)), std::istreambuf_iterator<char>());
  roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
  roff = std::regex_replace(roff, std::regex(R"(\\\(aq)"), "'");
  return std::regex_replace(roff, std::regex(R"(\\e)"), "\\");
}

// ---- The command line ---------------------------------------------------------------------

TEST(Usage, PasswordOptionIsRefusedSayingWhereAPasswordComesFrom) {
  const ProgramRun run = RunChecker({"--password", "Sup3rSecretValue", "/nowhere.fdb"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Output.find("DatabasePassword"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("Sup3rSecretValue"), std::string::npos) << run.Output;
}

TEST(Usage, UnknownOptionsAndBadValuesGetCli11sMessageAndStatusOne) {
  const ProgramRun unknown = RunChecker({"--frobnicate"});
  EXPECT_EQ(unknown.ExitCode, 1);
  EXPECT_NE(unknown.Output.find("The following argument was not expected: --frobnicate"),
            std::string::npos)
      << unknown.Output;
  const ProgramRun bad = RunChecker({"--timeout", "never"});
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_NE(bad.Output.find("--timeout"), std::string::npos) << bad.Output;
  const ProgramRun version = RunChecker({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output, "ibapicheck " IBAPICHECK_VERSION "\n");
}

// The exit statuses as a sentence lists them ("Exit status: 0 every step passed, 1 ..., 143
// SIGTERM ended the run."), found in `text`; the rows in the order written. A failure names
// the text when it holds no such sentence.
std::vector<std::pair<int, std::string>> SentenceRows(const std::string& text,
                                                      const std::string& where) {
  const auto start = text.find("Exit status: ");
  const auto end = start == std::string::npos ? start : text.find(".\n", start);
  if (end == std::string::npos) {
    ADD_FAILURE() << where << " has no \"Exit status:\" sentence:\n" << text;
    return {};
  }
  const std::string sentence = text.substr(start + 13, end - start - 13);
  std::vector<std::pair<int, std::string>> rows;
  // A row starts at a number after the start or after ", "; its meaning runs to the next one.
  const std::regex row("(?:^|, )([0-9]+) ((?:(?!, [0-9]+ ).)+)");
  for (auto match = std::sregex_iterator(sentence.begin(), sentence.end(), row);
       match != std::sregex_iterator(); ++match) {
    rows.emplace_back(std::stoi((*match)[1]), (*match)[2]);
  }
  return rows;
}

// The rows of README.md's "| exit status | meaning |" table, in order.
std::vector<std::pair<int, std::string>> ReadmeRows(const std::string& readme) {
  std::vector<std::pair<int, std::string>> rows;
  std::istringstream lines(readme);
  std::string line;
  while (std::getline(lines, line) && line != "| exit status | meaning |") {
  }
  std::getline(lines, line);  // the line under the heading
  const std::regex row("\\| ([0-9]+) \\| (.+) \\|");
  std::smatch match;
  while (std::getline(lines, line) && std::regex_match(line, match, row)) {
    rows.emplace_back(std::stoi(match[1]), match[2]);
  }
  return rows;
}

// The manual page is made from --help by help2man at packaging, as here; its roff is read with
// its escapes of "-", "'" and "\" undone.
TEST(Usage, HelpManualPageAndReadmeListTheExitStatusesOfTheProgram) {
  std::vector<std::pair<int, std::string>> expected;
  for (const check::ExitStatusRow& row : check::ExitStatuses) {
    expected.emplace_back(row.Status, row.Meaning);
  }

  const ProgramRun help = RunChecker({"--help"});
  EXPECT_EQ(help.ExitCode, 0) << help.Output;
  EXPECT_EQ(SentenceRows(help.Output, "--help"), expected);

  EXPECT_EQ(SentenceRows(ManualPageText(), "the manual page"), expected);

  std::ifstream readmeFile(README_PATH);
  ASSERT_TRUE(readmeFile) << "cannot read " << README_PATH;
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(ReadmeRows(readme), expected) << "README.md's table of exit statuses";
}

// The causes as the help's sentence lists them ("Causes the diagnosis names (...): key:
// meaning; key: meaning."), found in `text`, as (key, meaning) rows in the order written.
std::vector<std::pair<std::string, std::string>> CauseSentenceRows(const std::string& text,
                                                                   const std::string& where) {
  const auto start = text.find("Causes the diagnosis names");
  const auto colon = start == std::string::npos ? start : text.find("): ", start);
  const auto end = colon == std::string::npos ? colon : text.find(".\n", colon);
  if (end == std::string::npos) {
    ADD_FAILURE() << where << " has no \"Causes the diagnosis names\" sentence:\n" << text;
    return {};
  }
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream items(text.substr(colon + 3, end - colon - 3));
  for (std::string item; std::getline(items, item, ';');) {
    item.erase(0, item.find_first_not_of(' '));
    const auto split = item.find(": ");
    rows.emplace_back(item.substr(0, split),
                      split == std::string::npos ? "" : item.substr(split + 2));
  }
  return rows;
}

// README.md's "| ID | meaning |" table, from its heading to its last row.
std::string ReadmeCauseTable(const std::string& readme) {
  const auto start = readme.find("| ID | meaning |\n");
  if (start == std::string::npos) {
    return {};
  }
  const auto end = readme.find("\n\n", start);
  return readme.substr(start, end == std::string::npos ? end : end + 1 - start);
}

// README.md's table is the catalogue's tool's output; the help, and the manual page made from
// it, list the same causes in the same order.
TEST(Usage, HelpManualPageAndReadmeListTheCausesOfTheCatalogue) {
  const ProgramRun tool =
      RunProgram({CAUSE_TABLE_PROGRAM, "markdown"}, {}, "", std::chrono::seconds(30));
  ASSERT_EQ(tool.ExitCode, 0) << tool.Output;
  std::ifstream readmeFile(README_PATH);
  ASSERT_TRUE(readmeFile) << "cannot read " << README_PATH;
  const std::string readme((std::istreambuf_iterator<char>(readmeFile)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(ReadmeCauseTable(readme), tool.Output)
      << "README.md's cause table differs from `diagnosis_cause_table markdown`";

  // The tool's rows, as the help must list them.
  std::vector<std::pair<std::string, std::string>> expected;
  const std::regex row("\\| `([a-z_]+)` \\| (.+) \\|");
  std::istringstream lines(tool.Output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) {
      expected.emplace_back(match[1], match[2]);
    }
  }
  ASSERT_GE(expected.size(), 20u) << tool.Output;

  const ProgramRun help = RunChecker({"--help"});
  EXPECT_EQ(help.ExitCode, 0) << help.Output;
  EXPECT_EQ(CauseSentenceRows(help.Output, "--help"), expected);

  EXPECT_EQ(CauseSentenceRows(ManualPageText(), "the manual page"), expected);
}

// The window's own test shows that the original environment's text is overwritten too: the
// check takes the setting through the same function.
TEST(Usage, ThePasswordSettingIsTakenOutOfTheEnvironment) {
  setenv("DatabasePassword", "Take-Me-Out", 1);
  EXPECT_EQ(check::TakePasswordSetting("DatabasePassword"),
            std::optional<std::string>("Take-Me-Out"));
  EXPECT_EQ(std::getenv("DatabasePassword"), nullptr);
  EXPECT_EQ(check::TakePasswordSetting("DatabasePassword"), std::nullopt);
}

// ---- Names ----------------------------------------------------------------------------------

TEST(Names, ADatabaseNameOf300BytesReachesTheLibraryWhichAnswersForIt) {
  const std::string name = "/no-such-folder/" + std::string(300 - 16 - 4, 'n') + ".fdb";
  ASSERT_EQ(name.size(), 300u);
  const ProgramRun run =
      RunChecker({"--json", "--library", "libfbclient.so.2", "--user", "SYSDBA", name});
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  const json attach = ParseJsonReport(run)["steps"][2];
  ASSERT_FALSE(attach["messages"].empty()) << attach.dump();
  EXPECT_EQ(attach["messages"][0], "I/O error during \"open\" operation for file \"" + name + "\"")
      << "not the library's own words";
  EXPECT_FALSE(attach["codes"].empty());
}

}  // namespace
