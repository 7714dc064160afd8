// The check's pure parts: reading information answers and status vectors, the sentences for
// failed loads, the exit statuses, the command line, the attach buffer and the text's width.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check/CheckOutput.h"
#include "check/CheckReport.h"
#include "check/CheckRun.h"
#include "check/ClientFailure.h"
#include "check/CommandLine.h"
#include "check/DatabaseInfo.h"
#include "check/LoadExplanation.h"
#include "check/ProgramEnd.h"

namespace {

using namespace check;

// An item's answer: code, 2-byte little-endian length, data.
std::string Item(unsigned char code, const std::string& data) {
  std::string answer(1, static_cast<char>(code));
  answer += static_cast<char>(data.size() & 0xff);
  answer += static_cast<char>(data.size() >> 8);
  return answer + data;
}

std::string Counted(const std::vector<std::string>& texts) {
  std::string data(1, static_cast<char>(texts.size()));
  for (const std::string& text : texts) {
    data += static_cast<char>(text.size());
    data += text;
  }
  return data;
}

bool Read(const std::string& answer, DatabaseFacts& facts) {
  return ReadInfoAnswer(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(),
                        facts);
}

TEST(InfoAnswer, ReadsEveryItemAsTheEmbeddedEngineAnswersIt) {
  // Days 58849 after 1858-11-17 is 2020-01-01; 45296.5 s is 12:34:56.5.
  const std::string created =
      std::string("\xe1\xe5\x00\x00", 4) + std::string("\x88\xb2\xff\x1a", 4);
  const std::string answer =
      Item(12, Counted({"LI-V6.3.11.33637 Firebird 3.0", "second line"})) +
      Item(103, Counted({"LI-V3.0.11.33637 Firebird 3.0"})) +
      Item(4, Counted({"/data/x.fdb", "host", "server", "client"})) +
      Item(11, std::string("\x01\x42\x01", 3)) + Item(32, "\x0c") + Item(33, std::string(1, '\0')) +
      Item(14, std::string("\x00\x20\x00\x00", 4)) + Item(62, "\x03") + Item(111, created) + "\x01";
  DatabaseFacts facts;
  EXPECT_FALSE(Read(answer, facts));
  EXPECT_EQ(facts.ServerVersion,
            (std::vector<std::string>{"LI-V6.3.11.33637 Firebird 3.0", "second line"}));
  EXPECT_EQ(facts.FirebirdVersion, std::vector<std::string>{"LI-V3.0.11.33637 Firebird 3.0"});
  EXPECT_EQ(facts.File, "/data/x.fdb");
  EXPECT_EQ(facts.Site, "host");
  EXPECT_EQ(facts.Hosts, (std::vector<std::string>{"server", "client"}));
  ASSERT_TRUE(facts.Implementations.has_value());
  ASSERT_EQ(facts.Implementations->size(), 1u);
  EXPECT_EQ((*facts.Implementations)[0].Code, 0x42);
  EXPECT_EQ((*facts.Implementations)[0].Class, 1);
  EXPECT_EQ(facts.OdsMajor, 12);
  EXPECT_EQ(facts.OdsMinor, 0);
  EXPECT_EQ(facts.PageSize, 8192);
  EXPECT_EQ(facts.Dialect, 3);
  EXPECT_EQ(facts.Created, "2020-01-01T12:34:56.5000");
}

TEST(InfoAnswer, LeavesItemsThatAreNotAnsweredOrDoNotFitUnset) {
  // Item 4 capped by the engine: two strings counted, the site left out, then the end item.
  // Item 12 says its string is longer than the item; item 14 is 5 bytes long.
  const std::string answer = Item(4, std::string("\x02\x03"
                                                 "abc",
                                                 5)) +
                             Item(12, std::string("\x01\x09"
                                                  "abc",
                                                  5)) +
                             Item(14, std::string(5, '\x01')) + Item(99, "zz") + "\x01" +
                             Item(62, "\x03");
  DatabaseFacts facts;
  EXPECT_FALSE(Read(answer, facts));
  EXPECT_EQ(facts.File, "abc");
  EXPECT_FALSE(facts.Site.has_value());
  EXPECT_FALSE(facts.ServerVersion.has_value());
  EXPECT_FALSE(facts.PageSize.has_value());
  EXPECT_FALSE(facts.Dialect.has_value()) << "read past the end item";
  EXPECT_FALSE(facts.Created.has_value());
}

TEST(InfoAnswer, SaysWhenTheAnswerWasCutShort) {
  DatabaseFacts facts;
  EXPECT_TRUE(Read(Item(62, "\x03") + "\x02", facts)) << "the truncation item";
  EXPECT_EQ(facts.Dialect, 3);
  DatabaseFacts overrun;
  EXPECT_TRUE(Read(Item(12, Counted({"a version"})).substr(0, 6), overrun))
      << "an item whose length runs past the buffer";
  EXPECT_FALSE(overrun.ServerVersion.has_value());
}

TEST(InfoAnswer, CreationDateStartsAtTheEpochOfTheInterface) {
  EXPECT_EQ(CreationDateText(0, 0), "1858-11-17T00:00:00.0000");
  EXPECT_EQ(CreationDateText(-1, 863999999), "1858-11-16T23:59:59.9999");
}

TEST(StatusCodes, AreTheWordsAfterEachErrorTag) {
  static const char text[] = "name";
  const ISC_STATUS vector[StatusVectorLength] = {1,
                                                 335544344,
                                                 2,
                                                 reinterpret_cast<ISC_STATUS>(text),
                                                 3,
                                                 4,
                                                 reinterpret_cast<ISC_STATUS>(text),
                                                 1,
                                                 335544734,
                                                 4,
                                                 7,
                                                 7,
                                                 2,
                                                 1,
                                                 335544726,
                                                 0};
  EXPECT_EQ(ErrorCodes(vector), (std::vector<std::int64_t>{335544344, 335544734, 335544726}));
}

TEST(StatusCodes, StopWithinTheVectorAndAtUnknownTags) {
  ISC_STATUS full[StatusVectorLength];
  for (int i = 0; i < StatusVectorLength; i += 2) {
    full[i] = 1;
    full[i + 1] = 100 + i;
  }
  EXPECT_EQ(ErrorCodes(full).size(), 10u) << "no word past the 20th is read";
  const ISC_STATUS unknown[StatusVectorLength] = {1, 5, 77, 1, 6, 0};
  EXPECT_EQ(ErrorCodes(unknown), std::vector<std::int64_t>{5});
}

struct ExplanationCase {
  const char* what;
  LoadFailure failure;
  const char* sentence;  // empty: no sentence
};

void PrintTo(const ExplanationCase& explanation, std::ostream* out) { *out << explanation.what; }

class LoadExplanationTable : public testing::TestWithParam<ExplanationCase> {};

TEST_P(LoadExplanationTable, GivesItsSentence) {
  const auto sentence = ExplainLoadFailure(GetParam().failure);
  EXPECT_EQ(sentence.value_or(""), GetParam().sentence) << GetParam().what;
}

const std::vector<std::string> ThreeFolders = {"/a", "/b", "/c"};

LoadFailure Failure(const char* name, const char* reason, unsigned long code = 0,
                    std::optional<std::string> file = std::nullopt,
                    FileKind kind = FileKind::Missing, std::vector<std::string> searched = {}) {
  return LoadFailure{name, reason, code, std::move(file), kind, std::move(searched)};
}

INSTANTIATE_TEST_SUITE_P(
    LoadExplanation, LoadExplanationTable,
    testing::Values(
        ExplanationCase{"32-bit ELF",
                        Failure("/x/gds32.dll", "/x/gds32.dll: wrong ELF class: ELFCLASS32"),
                        "The file is a 32-bit library, but this program is 64-bit: it needs the "
                        "64-bit client library."},
        ExplanationCase{"a Windows DLL on Linux",
                        Failure("gds32.dll", "/x/gds32.dll: invalid ELF header", 0, "/x/gds32.dll",
                                FileKind::Pe32),
                        "The file is a Windows DLL, which this system cannot load: it needs a "
                        "client library built for this system."},
        ExplanationCase{"a text file",
                        Failure("/x/gds32.dll", "/x/gds32.dll: file too short", 0, "/x/gds32.dll",
                                FileKind::Other),
                        "The file is not a library of this system at all."},
        ExplanationCase{
            "a missing dependency",
            Failure("/x/gds32.dll",
                    "libgone.so: cannot open shared object file: No such file or directory", 0,
                    "/x/gds32.dll", FileKind::Elf64),
            "The library was found, but a library it needs is missing: libgone.so."},
        ExplanationCase{
            "nothing found on POSIX",
            Failure("gds32.dll",
                    "gds32.dll: cannot open shared object file: No such file or directory", 0,
                    std::nullopt, FileKind::Missing, ThreeFolders),
            "No file named gds32.dll was found in the 3 folders searched."},
        ExplanationCase{"error 193 for a 32-bit DLL",
                        Failure("gds32.dll", "error 193: not a valid Win32 application", 193,
                                "C:\\p\\gds32.dll", FileKind::Pe32),
                        "The file is a 32-bit DLL, but this program is 64-bit: it needs the "
                        "64-bit client library."},
        ExplanationCase{"error 193 for a text file",
                        Failure("gds32.dll", "error 193", 193, "C:\\p\\gds32.dll", FileKind::Other),
                        "The file is not a library of this system at all."},
        ExplanationCase{
            "error 126 with nothing found",
            Failure("gds32.dll", "error 126", 126, std::nullopt, FileKind::Missing, {"C:\\p"}),
            "No file named gds32.dll was found in the 1 folder searched."},
        ExplanationCase{"error 126 for a found DLL",
                        Failure("gds32.dll", "error 126", 126, "C:\\p\\gds32.dll", FileKind::Pe64),
                        "The DLL was found at C:\\p\\gds32.dll, but a DLL it needs is missing."},
        ExplanationCase{"an unknown reason", Failure("gds32.dll", "something else"), ""}),
    [](const testing::TestParamInfo<ExplanationCase>& explanation) {
      std::string name;
      for (const char* c = explanation.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// A report whose steps up to `step` passed and `step` ended with `status`.
Report EndedAt(Step step, StepStatus status) {
  Report report;
  for (StepResult& result : report.Steps) {
    if (result.Name == step) {
      result.Status = status;
      break;
    }
    result.Status = StepStatus::Ok;
  }
  return report;
}

TEST(ExitStatusTable, HasOneStatusPerStepAndOneForTheTimeout) {
  Report passed = EndedAt(Step::Detach, StepStatus::Ok);
  EXPECT_EQ(ExitStatus(passed), 0);
  EXPECT_TRUE(passed.Ok());
  const std::vector<std::pair<Step, int>> failures = {{Step::Load, 2},        {Step::Resolve, 3},
                                                      {Step::Attach, 4},      {Step::Info, 5},
                                                      {Step::Transaction, 6}, {Step::Detach, 4}};
  for (const auto& [step, status] : failures) {
    EXPECT_EQ(ExitStatus(EndedAt(step, StepStatus::Failed)), status) << StepName(step);
    EXPECT_EQ(ExitStatus(EndedAt(step, StepStatus::Timeout)), 7) << StepName(step);
    for (const auto& [signal, signalStatus] : {std::pair{2, 130}, std::pair{15, 143}}) {
      Report interrupted = EndedAt(step, StepStatus::Interrupted);
      interrupted.Signal = signal;
      EXPECT_EQ(ExitStatus(interrupted), signalStatus) << StepName(step);
    }
  }
}

TEST(ExitStatusTable, AnUnwrittenReportGetsEightUnlessASignalEndedTheRun) {
  EXPECT_EQ(StatusAfterWrite(0, true), 0);
  for (const int status : {0, 1, 2, 4, 7}) {
    EXPECT_EQ(StatusAfterWrite(status, false), UnwrittenReportStatus) << status;
  }
  EXPECT_EQ(UnwrittenReportStatus, 8);
  EXPECT_EQ(StatusAfterWrite(130, false), 130);
  EXPECT_EQ(StatusAfterWrite(143, false), 143);
}

TEST(TextReport, ShowsTheInterruptedStepWithItsTimeAndTheLaterOnesWithout) {
  Report report = EndedAt(Step::Attach, StepStatus::Interrupted);
  report.Signal = 2;
  StepResult& attach = report.At(Step::Attach);
  attach.Milliseconds = 812;
  attach.Messages = {"Interrupted by SIGINT while this step ran."};
  for (const Step later : {Step::Info, Step::Transaction, Step::Detach}) {
    report.At(later).Status = StepStatus::Interrupted;
  }
  const std::string text = FormatText(report);
  EXPECT_NE(text.find("  attach       interrupted   812 ms\n"
                      "    Interrupted by SIGINT while this step ran.\n"
                      "  info         interrupted\n"
                      "  transaction  interrupted\n"
                      "  detach       interrupted\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Result: the attach step was interrupted (exit status 130)."),
            std::string::npos)
      << text;
  const nlohmann::json steps = nlohmann::json::parse(FormatJson(report))["steps"];
  EXPECT_EQ(steps[2]["status"], "interrupted");
  EXPECT_EQ(steps[2]["ms"], 812);
  EXPECT_EQ(steps[5]["status"], "interrupted");
}

std::variant<Options, CommandLineExit> ReadArguments(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "ibapicheck");
  return ReadCommandLine(static_cast<int>(arguments.size()), arguments.data(), "d:\\default.gdb");
}

TEST(CommandLine, HasTheWindowsDefaults) {
  const auto read = ReadArguments({});
  ASSERT_TRUE(std::holds_alternative<Options>(read));
  const Options& options = std::get<Options>(read);
  EXPECT_EQ(options.Library, "gds32.dll");
  EXPECT_EQ(options.User, "sysdba");
  EXPECT_EQ(options.TimeoutSeconds, 30);
  EXPECT_FALSE(options.Json);
  EXPECT_EQ(options.Database, "d:\\default.gdb");
}

TEST(CommandLine, ReadsEveryOption) {
  const auto read = ReadArguments(
      {"--library", "/x/libfbclient.so.2", "--user", "alice", "--timeout", "2", "--json", "db"});
  ASSERT_TRUE(std::holds_alternative<Options>(read));
  const Options& options = std::get<Options>(read);
  EXPECT_EQ(options.Library, "/x/libfbclient.so.2");
  EXPECT_EQ(options.User, "alice");
  EXPECT_EQ(options.TimeoutSeconds, 2);
  EXPECT_TRUE(options.Json);
  EXPECT_EQ(options.Database, "db");
}

TEST(CommandLine, RefusesWrongUseWithStatusOne) {
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"--verbose"}, "--verbose"},
      {{"--timeout", "soon"}, "--timeout"},
      {{"--timeout", "0"}, "--timeout"},
      {{"a.fdb", "b.fdb"}, "b.fdb"},
      {{"--password", "x"}, "DatabasePassword"},
      {{"--user", "u", "--password=x"}, "DatabasePassword"},
  };
  for (const auto& [arguments, named] : cases) {
    const auto read = ReadArguments(arguments);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(read)) << arguments[0];
    const CommandLineExit& exit = std::get<CommandLineExit>(read);
    EXPECT_EQ(exit.Status, 1) << arguments[0];
    EXPECT_NE(exit.Error.find(named), std::string::npos) << exit.Error;
    EXPECT_EQ(exit.Error.find("x\n"), std::string::npos) << "a password's value is never shown";
  }
}

TEST(CommandLine, HelpAndVersionEndWithStatusZero) {
  const auto version = ReadArguments({"--version"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(version));
  EXPECT_EQ(std::get<CommandLineExit>(version).Status, 0);
  EXPECT_EQ(std::get<CommandLineExit>(version).Output,
            std::string("ibapicheck ") + IBAPICHECK_VERSION + "\n");
  const auto help = ReadArguments({"--help"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(help));
  EXPECT_EQ(std::get<CommandLineExit>(help).Status, 0);
  EXPECT_NE(std::get<CommandLineExit>(help).Output.find("--timeout"), std::string::npos);
}

TEST(AttachBuffer, IsTheWindowsItemsThenTheConnectTimeout) {
  EXPECT_EQ(AttachParameters("sysdba", std::string("secret"), 300),
            std::string("\x01\x1c\x06sysdba\x1d\x06secret\x39\x04\x2c\x01\x00\x00", 23));
  EXPECT_EQ(AttachParameters("", std::nullopt, 2),
            std::string("\x01\x1c\x00\x39\x04\x02\x00\x00\x00", 9))
      << "no password item without a password";
}

TEST(TextReport, FitsEightyColumns) {
  Report report = EndedAt(Step::Attach, StepStatus::Failed);
  report.Library.Name = "gds32.dll";
  report.Library.Path =
      "/a/very/long/folder/name/that/goes/on/and/on/and/on/for/quite/a/while/gds32.dll";
  report.Database.Name = std::string(200, 'd');
  report.At(Step::Attach).Messages = {
      std::string(30, 'w') + " " + std::string(60, 'v'),
      "I/O error during \"open\" operation for file \"" + std::string(70, 'f') + "\""};
  report.At(Step::Attach).Codes = {335544344, 335544734};
  const std::string text = FormatText(report);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A single word longer than the room beside the labels may run past; nothing else does.
    if (line.size() > TextWidth) {
      EXPECT_EQ(line.find(' ', 18), std::string::npos) << line;
    }
  }
  EXPECT_NE(text.find("codes: 335544344, 335544734"), std::string::npos) << text;
  EXPECT_NE(text.find("Result: the attach step failed (exit status 4)."), std::string::npos);
  EXPECT_NE(text.find("  info         not run"), std::string::npos) << text;
}

}  // namespace
