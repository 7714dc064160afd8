// The check's pure parts: reading information answers and status vectors, the sentences for
// failed loads, the exit statuses, the command line, the attach buffer and the text's width.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check/program/CommandLine.h"
#include "check/program/ProgramEnd.h"
#include "check/report/TextAndJson.h"
#include "check/run/CheckRun.h"
#include "check/run/ClientFailure.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/ExitStatus.h"
#include "check/run/LoadExplanation.h"
#include "check/run/Report.h"
#include "interface/ClientCodes.h"

namespace {

using namespace check;

// An item's answer: code, 2-byte little-endian length, data.
std::string Item(unsigned char code, const std::string& data) {
  std::string answer(1, static_cast<char>(code));
  // The length goes low byte first, so 300 bytes of data give 2c 01. Two bytes hold at most 65535,
  // and data longer than that would get a length that does not match it.
  answer += static_cast<char>(data.size() & 0xff);
  answer += static_cast<char>(data.size() >> 8);
  return answer + data;
}

// Builds the string list some items carry: one byte with the number of texts, then each text after
// a byte with its own length. {"host"} becomes 01 04 h o s t. Both counts are single bytes, so
// neither the list nor a text may exceed 255.
std::string Counted(const std::vector<std::string>& texts) {
  std::string data(1, static_cast<char>(texts.size()));
  for (const std::string& text : texts) {
    data += static_cast<char>(text.size());
    data += text;
  }
  return data;
}

// Passes the length explicitly, because answers hold zero bytes in lengths and numbers and so
// cannot end at the first one. The result is true when the answer was cut short, not when reading
// succeeded.
bool Read(const std::string& answer, DatabaseFacts& facts) {
  return ReadInfoAnswer(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(),
                        facts);
}

TEST(InfoAnswer, ReadsEveryItemAsTheEmbeddedEngineAnswersIt) {
  // Days 58849 after 1858-11-17 is 2020-01-01; 45296.5 s is 12:34:56.5.
  const std::string created =
      std::string("\xe1\xe5\x00\x00", 4) + std::string("\x88\xb2\xff\x1a", 4);
  // Strings with zero bytes are built with an explicit size, since a plain literal would end at
  // the first zero; that is why item 33 uses std::string(1, '\0'). Item 14 holds 00 20 00 00, low
  // byte first, which is 0x2000 or 8192. The last byte, 01, is the end item and has no length or
  // data.
  const std::string answer =
      Item(12, Counted({"LI-V6.3.11.33637 Firebird 3.0", "second line"})) +
      Item(103, Counted({"LI-V3.0.11.33637 Firebird 3.0"})) +
      Item(4, Counted({"/data/x.fdb", "host", "server", "client"})) +
      Item(11, std::string("\x01\x42\x01", 3)) + Item(32, "\x0c") + Item(33, std::string(1, '\0')) +
      Item(14, std::string("\x00\x20\x00\x00", 4)) + Item(62, "\x03") + Item(111, created) + "\x01";
  DatabaseFacts facts;
  // False here means the answer was complete: the reader reached the end item and met no
  // truncation.
  EXPECT_FALSE(Read(answer, facts));
  EXPECT_EQ(facts.ServerVersion,
            (std::vector<std::string>{"LI-V6.3.11.33637 Firebird 3.0", "second line"}));
  EXPECT_EQ(facts.FirebirdVersion, std::vector<std::string>{"LI-V3.0.11.33637 Firebird 3.0"});
  // Item 4 is one list with a meaning by position: the first string is the file, the second the
  // site, and the rest are the hosts in their order.
  EXPECT_EQ(facts.File, "/data/x.fdb");
  EXPECT_EQ(facts.Site, "host");
  EXPECT_EQ(facts.Hosts, (std::vector<std::string>{"server", "client"}));
  // The optional and its size are asserted, not just expected, because the lines below dereference
  // them.
  ASSERT_TRUE(facts.Implementations.has_value());
  ASSERT_EQ(facts.Implementations->size(), 1u);
  // The data 01 42 01 is a count of one, then a pair of bytes with the code first and the class
  // second.
  EXPECT_EQ((*facts.Implementations)[0].Code, 0x42);
  EXPECT_EQ((*facts.Implementations)[0].Class, 1);
  EXPECT_EQ(facts.OdsMajor, 12);
  EXPECT_EQ(facts.OdsMinor, 0);
  EXPECT_EQ(facts.PageSize, 8192);
  EXPECT_EQ(facts.Dialect, 3);
  // The time counts ten-thousandths of a second, so the fraction has four digits: 452965000 units
  // are 45296.5 s and end in .5000.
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
  // Data that does not fit inside its own item is not a cut-short answer. Each item's outer length
  // is still right, so the reader can step over it, and only that item's facts stay unset.
  EXPECT_FALSE(Read(answer, facts));
  // The strings that are there count even if the list promises more: the count says two, but only
  // abc follows, so the file is set and the site is not.
  EXPECT_EQ(facts.File, "abc");
  EXPECT_FALSE(facts.Site.has_value());
  // The string claims 9 bytes where 3 remain in the item. Reading it anyway would take in bytes of
  // the next item.
  EXPECT_FALSE(facts.ServerVersion.has_value());
  EXPECT_FALSE(facts.PageSize.has_value());
  EXPECT_FALSE(facts.Dialect.has_value()) << "read past the end item";
  EXPECT_FALSE(facts.Created.has_value());
}

TEST(InfoAnswer, SaysWhenTheAnswerWasCutShort) {
  DatabaseFacts facts;
  // The dialect comes whole before the truncation item, so the call reports the cut and still
  // keeps the value already read.
  EXPECT_TRUE(Read(Item(62, "\x03") + "\x02", facts)) << "the truncation item";
  EXPECT_EQ(facts.Dialect, 3);
  DatabaseFacts overrun;
  // The whole item is 14 bytes: 3 of header and 11 of data. Cutting it to 6 leaves a header that
  // promises 11 bytes with only 3 behind it, which must count as cut short even without a
  // truncation item.
  EXPECT_TRUE(Read(Item(12, Counted({"a version"})).substr(0, 6), overrun))
      << "an item whose length runs past the buffer";
  EXPECT_FALSE(overrun.ServerVersion.has_value());
}

TEST(InfoAnswer, CreationDateStartsAtTheEpochOfTheInterface) {
  EXPECT_EQ(CreationDateText(0, 0), "1858-11-17T00:00:00.0000");
  // A day has 864000000 units of a ten-thousandth of a second, so 863999999 is the last one,
  // 23:59:59.9999. Day -1 checks that dates before the epoch count backwards while the time of day
  // still runs forwards.
  EXPECT_EQ(CreationDateText(-1, 863999999), "1858-11-16T23:59:59.9999");
}

TEST(StatusCodes, AreTheWordsAfterEachErrorTag) {
  static const char text[] = "name";
  // Read in steps: 1 with a code, 2 with a string, 3 with a length and a string, 1 with a code, 4
  // with 7, 7 with 2, 1 with a code, then the closing 0. Tag 3 takes three words where the others
  // take two; a reader that stepped over two would take the pointer for a tag and lose the later
  // codes. The argument 7 before the tag 7 likewise shows whether the reader keeps in step.
  const ISC_STATUS vector[StatusVectorLength] = {1,
                                                 client_codes::isc_io_error,
                                                 2,
                                                 reinterpret_cast<ISC_STATUS>(text),
                                                 3,
                                                 4,
                                                 reinterpret_cast<ISC_STATUS>(text),
                                                 1,
                                                 client_codes::isc_io_open_err,
                                                 4,
                                                 7,
                                                 7,
                                                 2,
                                                 1,
                                                 client_codes::isc_net_read_err,
                                                 0};
  EXPECT_EQ(ErrorCodes(vector),
            (std::vector<std::int64_t>{client_codes::isc_io_error, client_codes::isc_io_open_err,
                                       client_codes::isc_net_read_err}));
}

TEST(StatusCodes, StopWithinTheVectorAndAtUnknownTags) {
  // The vector is filled to its last word with pairs of tag and code and has no closing 0, so only
  // the length can stop the reader. Filling in pairs relies on the length being even.
  ISC_STATUS full[StatusVectorLength];
  for (int i = 0; i < StatusVectorLength; i += 2) {
    full[i] = 1;
    full[i + 1] = 100 + i;
  }
  // Twenty words in pairs make ten codes, 100, 102 and so on up to 118.
  EXPECT_EQ(ErrorCodes(full).size(), 10u) << "no word past the 20th is read";
  // After the code 5 comes 77, a tag the reader does not know. It cannot tell how many words
  // belong to it, so it stops there, and the later pair 1, 6 yields no code.
  const ISC_STATUS unknown[StatusVectorLength] = {1, 5, 77, 1, 6, 0};
  EXPECT_EQ(ErrorCodes(unknown), std::vector<std::int64_t>{5});
}

struct ExplanationCase {
  // Serves as the failure message and, through the name function at the end of the table, as the
  // test's name. Two rows must therefore still differ once blanks and punctuation have become
  // underscores.
  const char* what;
  LoadFailure failure;
  const char* sentence;  // empty: no sentence
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const ExplanationCase& explanation, std::ostream* out) { *out << explanation.what; }

// Adds nothing to the base class; it exists so that TEST_P and the table below can be tied
// together by its name.
class LoadExplanationTable : public testing::TestWithParam<ExplanationCase> {};

TEST_P(LoadExplanationTable, GivesItsSentence) {
  const auto sentence = ExplainLoadFailure(GetParam().failure);
  // The table writes "no sentence" as an empty string, so an absent result is turned into one
  // before the comparison.
  EXPECT_EQ(sentence.value_or(""), GetParam().sentence) << GetParam().what;
}

// Only the number of folders shows in the expected sentence, "in the 3 folders searched"; the row
// with a single folder covers the singular form.
const std::vector<std::string> ThreeFolders = {"/a", "/b", "/c"};

// The defaults describe a failure with no system error code, no file found and no folders
// searched. Rows for the POSIX loader leave the code at 0 and are told apart by the reason's text,
// while the Windows rows give the error number, such as 5, 126 or 193.
LoadFailure Failure(const char* name, const char* reason, unsigned long code = 0,
                    std::optional<std::string> file = std::nullopt,
                    FileKind kind = FileKind::Missing, std::vector<std::string> searched = {}) {
  // The values are matched to the fields of LoadFailure by position, so a change in the order of
  // those fields must be followed here.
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
        ExplanationCase{
            "a file this user may not read, found on the search",
            Failure("gds32.dll",
                    "/opt/fb/gds32.dll: cannot open shared object file: Permission denied", 0,
                    "/opt/fb/gds32.dll", FileKind::Missing, ThreeFolders),
            "The file /opt/fb/gds32.dll exists, but this user may not read it (or a folder on "
            "its path): the loader needs read permission on it."},
        ExplanationCase{
            "a file this user may not read, by a bare name",
            Failure("gds32.dll", "gds32.dll: cannot open shared object file: Permission denied", 0,
                    "/opt/fb/gds32.dll", FileKind::Missing, ThreeFolders),
            "The file /opt/fb/gds32.dll exists, but this user may not read it (or a folder on "
            "its path): the loader needs read permission on it."},
        ExplanationCase{
            "a dependency this user may not read",
            Failure("/x/gds32.dll", "libdep.so: cannot open shared object file: Permission denied",
                    0, "/x/gds32.dll", FileKind::Elf64),
            "The library was found, but this user may not read a library it needs: libdep.so."},
        ExplanationCase{"error 5 for a found DLL",
                        Failure("gds32.dll", "error 5: Access is denied.", 5, "C:\\p\\gds32.dll",
                                FileKind::Missing),
                        "The file C:\\p\\gds32.dll exists, but this user may not read it (or a "
                        "folder on its path): the loader needs read permission on it."},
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
      // GoogleTest accepts only letters, digits and underscores in the name of a parameterized
      // test and refuses duplicates. "32-bit ELF" becomes 32_bit_ELF.
      std::string name;
      for (const char* c = explanation.param.what; *c != '\0'; ++c) {
        // The cast is needed because std::isalnum is undefined for a negative value, which a plain
        // char may hold for bytes above 0x7f.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(NotRegularFile, EachKindIsNamedAndARegularOrMissingFileIsLeftToTheLoader) {
  using Type = std::filesystem::file_type;
  // These kinds yield no refusal, not even those where the file is missing or its type could not
  // be told, so the loader's own message is the one reported.
  for (const Type type : {Type::regular, Type::not_found, Type::none, Type::unknown}) {
    EXPECT_FALSE(NotRegularFileRefusal("/x/lib.so", type).has_value());
  }
  // Character and block devices share one sentence; the other kinds have their own. Each begins
  // with the path, the form the loader's own reasons take in the table above.
  const std::vector<std::pair<Type, std::string>> refused = {
      {Type::fifo, "/x/lib.so: Is a named pipe (FIFO), not a regular file."},
      {Type::directory, "/x/lib.so: Is a directory"},
      {Type::character, "/x/lib.so: Is a device, not a regular file."},
      {Type::block, "/x/lib.so: Is a device, not a regular file."},
      {Type::socket, "/x/lib.so: Is a socket, not a regular file."},
  };
  for (const auto& [type, reason] : refused) {
    const auto refusal = NotRegularFileRefusal("/x/lib.so", type);
    ASSERT_TRUE(refusal.has_value()) << reason;
    // The first part is the reason, compared word for word. The second only has to hold some text,
    // so its wording can change without touching this test.
    EXPECT_EQ(refusal->first, reason);
    EXPECT_FALSE(refusal->second.empty()) << reason;
  }
}

// A report whose steps up to `step` passed and `step` ended with `status`.
Report EndedAt(Step step, StepStatus status) {
  // Relies on a new Report already listing its steps in the order they run. The loop marks steps
  // as passed until it meets the wanted one, then stops, so later steps keep their initial status,
  // which the text report shows as "not run".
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
  // With Detach, the last step, ended as Ok, no step is left in its initial state, which makes
  // this a fully passed run.
  Report passed = EndedAt(Step::Detach, StepStatus::Ok);
  EXPECT_EQ(ExitStatus(passed), 0);
  EXPECT_TRUE(passed.Ok());
  // Attach and Detach share status 4, so the status alone does not tell which of the two failed.
  const std::vector<std::pair<Step, int>> failures = {{Step::Load, 2},        {Step::Resolve, 3},
                                                      {Step::Attach, 4},      {Step::Info, 5},
                                                      {Step::Transaction, 6}, {Step::Detach, 4}};
  for (const auto& [step, status] : failures) {
    EXPECT_EQ(ExitStatus(EndedAt(step, StepStatus::Failed)), status) << StepName(step);
    // A timeout gives 7 whichever step it hit; the step matters only for a failure.
    EXPECT_EQ(ExitStatus(EndedAt(step, StepStatus::Timeout)), 7) << StepName(step);
    // An interrupted run follows the shell's convention of 128 plus the signal number: 128 + 2 =
    // 130 for SIGINT and 128 + 15 = 143 for SIGTERM.
    for (const auto& [signal, signalStatus] : {std::pair{2, 130}, std::pair{15, 143}}) {
      Report interrupted = EndedAt(step, StepStatus::Interrupted);
      // EndedAt sets only the steps, so the signal that the status is worked out from has to be
      // added by hand.
      interrupted.Signal = signal;
      EXPECT_EQ(ExitStatus(interrupted), signalStatus) << StepName(step);
    }
  }
}

TEST(ExitStatusTable, AnUnwrittenReportGetsEightUnlessASignalEndedTheRun) {
  EXPECT_EQ(StatusAfterWrite(0, true), 0);
  // A report that could not be written replaces success and failure alike, so a caller never sees
  // 0 without having a report.
  for (const int status : {0, 1, 2, 4, 7}) {
    EXPECT_EQ(StatusAfterWrite(status, false), UnwrittenReportStatus) << status;
  }
  EXPECT_EQ(UnwrittenReportStatus, 8);
  // The signal's status wins over the unwritten report, so the calling shell can still see that
  // the run was interrupted.
  EXPECT_EQ(StatusAfterWrite(130, false), 130);
  EXPECT_EQ(StatusAfterWrite(143, false), 143);
}

TEST(TextReport, ShowsTheInterruptedStepWithItsTimeAndTheLaterOnesWithout) {
  Report report = EndedAt(Step::Attach, StepStatus::Interrupted);
  report.Signal = 2;
  StepResult& attach = report.At(Step::Attach);
  attach.Milliseconds = 812;
  attach.Messages = {"Interrupted by SIGINT while this step ran."};
  // EndedAt leaves the steps after Attach as not run, so they are marked here. They get no time,
  // because they never started, and the text below must show them without one.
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
  // Several steps are marked interrupted, but the result line names the first, the one that was
  // running when the signal came. Status 130 follows from signal 2.
  EXPECT_NE(text.find("Result: the attach step was interrupted (exit status 130)."),
            std::string::npos)
      << text;
  // The JSON steps are an array in the order of the run, so index 2 is Attach and index 5 is
  // Detach.
  const nlohmann::json steps = nlohmann::json::parse(FormatJson(report))["steps"];
  EXPECT_EQ(steps[2]["status"], "interrupted");
  EXPECT_EQ(steps[2]["ms"], 812);
  EXPECT_EQ(steps[5]["status"], "interrupted");
}

std::variant<Options, CommandLineExit> ReadArguments(std::vector<const char*> arguments) {
  // Puts the program's name where argv[0] is expected, so tests list only the real arguments. The
  // vector is taken by value, so the insertion leaves the caller's list alone. No null pointer
  // follows the last argument; the count is what marks the end.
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
  // With no positional argument the database is the default handed to ReadCommandLine, not a value
  // of its own.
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
  // An argument that belongs to no option is taken as the database and replaces the default, here
  // after the flag --json, which takes no value.
  EXPECT_EQ(options.Database, "db");
}

TEST(CommandLine, RefusesWrongUseWithStatusOne) {
  // Each row pairs a command line with the text its error must name. For most that is the faulty
  // option; for --password, given either way, it is DatabasePassword.
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"--verbose"}, "--verbose"},
      {{"--timeout", "soon"}, "--timeout"},
      {{"--timeout", "0"}, "--timeout"},
      {{"--jobs", "0"}, "--jobs"},
      {{"--format", "xml"}, "--format"},
      {{"--warning", "5:1"}, "--warning"},
      {{"--password", "x"}, "DatabasePassword"},
      {{"--user", "u", "--password=x"}, "DatabasePassword"},
  };
  for (const auto& [arguments, named] : cases) {
    const auto read = ReadArguments(arguments);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(read)) << arguments[0];
    const CommandLineExit& exit = std::get<CommandLineExit>(read);
    EXPECT_EQ(exit.Status, 1) << arguments[0];
    EXPECT_NE(exit.Error.find(named), std::string::npos) << exit.Error;
    // The password in the table is x, so an x right before a line end would be its echo. The row
    // with xml does not trip this, because its x is followed by other letters.
    EXPECT_EQ(exit.Error.find("x\n"), std::string::npos) << "a password's value is never shown";
  }
}

TEST(CommandLine, HelpAndVersionEndWithStatusZero) {
  const auto version = ReadArguments({"--version"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(version));
  EXPECT_EQ(std::get<CommandLineExit>(version).Status, 0);
  // The whole output is compared, line end included, so a script can rely on the version being the
  // only thing printed.
  EXPECT_EQ(std::get<CommandLineExit>(version).Output,
            std::string("ibapicheck ") + IBAPICHECK_VERSION + "\n");
  const auto help = ReadArguments({"--help"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(help));
  EXPECT_EQ(std::get<CommandLineExit>(help).Status, 0);
  EXPECT_NE(std::get<CommandLineExit>(help).Output.find("--timeout"), std::string::npos);
}

TEST(AttachBuffer, IsTheWindowsItemsThenTheConnectTimeout) {
  // After one leading byte each item is a code, a length byte and data: 1c with the user, 1d with
  // the password, 39 with four bytes of timeout, low byte first. 300 is 0x12c and gives 2c 01 00
  // 00. That makes 1 + 8 + 8 + 6 = 23 bytes, and the explicit size keeps the zeros at the end.
  EXPECT_EQ(AttachParameters("sysdba", std::string("secret"), 300),
            std::string("\x01\x1c\x06sysdba\x1d\x06secret\x39\x04\x2c\x01\x00\x00", 23));
  // An empty user still gets its item, with length 0, while a missing password gets none at all: 1
  // + 2 + 6 = 9 bytes.
  EXPECT_EQ(AttachParameters("", std::nullopt, 2),
            std::string("\x01\x1c\x00\x39\x04\x02\x00\x00\x00", 9))
      << "no password item without a password";
}

// Reads a value back from the text report's form: \\ is one backslash, \xNN the byte NN,
// every other character itself.
std::string ReadBack(const std::string& shown) {
  std::string value;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    // The doubled backslash must be tried before the \x form. In \\x41 the first two characters
    // are one backslash and x41 is plain text; in the other order the second backslash could be
    // taken for the start of byte 41.
    if (shown.compare(at, 2, "\\\\") == 0) {
      value += '\\';
      ++at;
    } else if (shown.compare(at, 2, "\\x") == 0 && at + 3 < shown.size() &&
               std::isxdigit(static_cast<unsigned char>(shown[at + 2])) &&
               std::isxdigit(static_cast<unsigned char>(shown[at + 3]))) {
      value += static_cast<char>(std::stoi(shown.substr(at + 2, 2), nullptr, 16));
      // Skips three characters here and one in the loop's own step, which together make the four
      // of \xNN.
      at += 3;
    } else {
      // Also takes a backslash that starts neither form, so a Windows path such as d:\InterBase
      // reads back unchanged without having been doubled.
      value += shown[at];
    }
  }
  return value;
}

// Fails, naming the first one, where `text` holds a byte that drives a terminal (a control
// but line end and tab, DEL, a C1 control) or is no valid UTF-8.
testing::AssertionResult DrivesNoTerminal(const std::string& text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // In UTF-8 the C1 controls U+0080 to U+009F are the byte c2 followed by 80 to 9f. From c2 a0
    // on the same lead byte starts printable characters, so c2 alone is not enough to fail.
    const bool c1 =
        byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0;
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f || c1) {
      return testing::AssertionFailure()
             << "byte " << static_cast<int>(byte) << " at " << at << " in:\n"
             << text;
    }
  }
  try {
    // nlohmann/json's strict writer refuses any byte that is no valid UTF-8.
    static_cast<void>(nlohmann::json(text).dump());
  } catch (const nlohmann::json::exception& error) {
    // The writer reports invalid UTF-8 by throwing, which is turned into a failed assertion here
    // so that the test can show the text along with the reason.
    return testing::AssertionFailure() << error.what() << " in:\n" << text;
  }
  return testing::AssertionSuccess();
}

struct ShownValueCase {
  // As in the other table, this becomes the test's name and must stay distinct after punctuation
  // is replaced.
  const char* what;
  std::string value;
  std::string shown;   // in the text report
  std::string inJson;  // the JSON string's value, read back
};

void PrintTo(const ShownValueCase& shown, std::ostream* out) { *out << shown.what; }

class ShownValueTable : public testing::TestWithParam<ShownValueCase> {
 protected:
  // A report whose every step up to the transaction passed, with the value in each place that
  // shows a name: the library's file, the database's name, user, file, site and hosts, the
  // server's version, and a message and the SQLSTATE of the failed step.
  static Report WithValue(const std::string& value) {
    // The transaction is the failed step so that the attach and information steps before it have
    // passed and the database's facts belong in the report.
    Report report = EndedAt(Step::Transaction, StepStatus::Failed);
    report.Library.Name = "gds32.dll";
    report.Library.Path = value;
    // Matches the full number of entry points, shown elsewhere as "of 26 found", so the report has
    // no missing names to list.
    report.Library.Found = 26;
    report.Database.Name = value;
    report.Database.User = value;
    report.Database.File = value;
    report.Database.Site = value;
    // A single host, so that the line for the hosts consists of the value alone and can be
    // compared like the others.
    report.Database.Hosts = std::vector<std::string>{value};
    report.Database.ServerVersion = std::vector<std::string>{value};
    // The value comes second to show that it starts on its own line after another message; the
    // JSON test finds it at index 1.
    report.At(Step::Transaction).Messages = {"before", value};
    report.At(Step::Transaction).SqlState = value;
    return report;
  }
};

TEST_P(ShownValueTable, TheTextShowsItEscapedWholeInEveryPlace) {
  const ShownValueCase& c = GetParam();
  EXPECT_EQ(EscapeValue(c.value), c.shown);
  // The escaped form must lose nothing: two different values may not look alike in the report, and
  // the original bytes can be recovered from it.
  EXPECT_EQ(ReadBack(c.shown), c.value) << "the form does not read back";
  const std::string text = FormatText(WithValue(c.value));
  EXPECT_TRUE(DrivesNoTerminal(text));
  for (const char* label : {"Loaded", "Name", "User", "Server version", "File", "Site", "Hosts"}) {
    std::string head = std::string("  ") + label;
    // Labels are indented by two and padded to 18 characters, where the values begin. "Server
    // version" fills 16 of them and still leaves two blanks.
    head.resize(18, ' ');
    // The line ends on both sides make this match a whole line, so a value that was wrapped,
    // trimmed or cut would not be found.
    EXPECT_NE(text.find("\n" + head + c.shown + "\n"), std::string::npos) << label << ":\n" << text;
  }
  EXPECT_NE(text.find("\n    before\n    " + c.shown + "\n    SQLSTATE: " + c.shown + "\n"),
            std::string::npos)
      << text;
}

TEST_P(ShownValueTable, TheJsonCarriesItWithEveryControlEscaped) {
  const ShownValueCase& c = GetParam();
  const std::string dumped = FormatJson(WithValue(c.value));
  // Checked on the raw output, before parsing, because parsing would turn the escapes back into
  // the control characters they stand for.
  EXPECT_TRUE(DrivesNoTerminal(dumped));
  const nlohmann::json report = nlohmann::json::parse(dumped);
  // Unlike the text form, JSON cannot carry invalid UTF-8, so those bytes come back as replacement
  // characters. For valid values the parsed string equals the original, controls included.
  EXPECT_EQ(report["database"]["name"], c.inJson);
  EXPECT_EQ(report["database"]["user"], c.inJson);
  EXPECT_EQ(report["library"]["path"], c.inJson);
  EXPECT_EQ(report["steps"][4]["messages"][1], c.inJson);
}

// One stands for each broken piece, not for each byte: the unfinished sequence e2 82 becomes a
// single one, while c0 af becomes two, since neither byte can belong to a valid character.
const std::string Replaced = "\xef\xbf\xbd";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    ShownValue, ShownValueTable,
    testing::Values(
        ShownValueCase{"a title sequence", "/srv/db/\x1b]0;owned\x07.fdb",
                       "/srv/db/\\x1b]0;owned\\x07.fdb", "/srv/db/\x1b]0;owned\x07.fdb"},
        ShownValueCase{"a colour sequence", "\x1b[41mred\x1b[0m.fdb", "\\x1b[41mred\\x1b[0m.fdb",
                       "\x1b[41mred\x1b[0m.fdb"},
        ShownValueCase{"runs of blanks", "/srv/db/x  y  .fdb", "/srv/db/x  y  .fdb",
                       "/srv/db/x  y  .fdb"},
        ShownValueCase{"a line end and a carriage return", "/srv/a\nb\rc.fdb",
                       "/srv/a\\x0ab\\x0dc.fdb", "/srv/a\nb\rc.fdb"},
        ShownValueCase{"a tab", "a\tb", "a\tb", "a\tb"},
        ShownValueCase{"DEL and a C1 control",
                       "a\x7f"
                       "b\xc2\x9b"
                       "c",
                       "a\\x7fb\\xc2\\x9bc",
                       "a\x7f"
                       "b\xc2\x9b"
                       "c"},
        ShownValueCase{"Latin-1 bytes", "caf\xe9 \xff.fdb", "caf\\xe9 \\xff.fdb",
                       "caf" + Replaced + " " + Replaced + ".fdb"},
        ShownValueCase{"a sequence cut short", "x\xe2\x82", "x\\xe2\\x82", "x" + Replaced},
        ShownValueCase{"an overlong form", "\xc0\xaf.", "\\xc0\\xaf.", Replaced + Replaced + "."},
        ShownValueCase{"valid UTF-8 of every length", "caf\xc3\xa9 \xe2\x88\x91 \xf0\x9d\x84\x9e",
                       "caf\xc3\xa9 \xe2\x88\x91 \xf0\x9d\x84\x9e",
                       "caf\xc3\xa9 \xe2\x88\x91 \xf0\x9d\x84\x9e"},
        ShownValueCase{"a Windows path", "d:\\InterBase Corp\\examples\\employee.gdb",
                       "d:\\InterBase Corp\\examples\\employee.gdb",
                       "d:\\InterBase Corp\\examples\\employee.gdb"},
        ShownValueCase{"backslashes that would start a form",
                       "a\\x41\\\\b\\\x1b"
                       "c\\",
                       "a\\\\x41\\\\\\b\\\\\\x1bc\\",
                       "a\\x41\\\\b\\\x1b"
                       "c\\"}),
    [](const testing::TestParamInfo<ShownValueCase>& shown) {
      // Follows the same rule as the name function of the load table: "Latin-1 bytes" becomes
      // Latin_1_bytes.
      std::string name;
      for (const char* c = shown.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(TextReport, ShowsEveryValueWholeAndKeepsItsColumns) {
  Report report = EndedAt(Step::Attach, StepStatus::Failed);
  report.Library.Name = "gds32.dll";
  // The double blanks are there on purpose: a report that broke lines at blanks or joined runs of
  // them would change the path.
  const std::string path =
      "/a/very/long/folder/name  with  blanks/that/goes/on/and/on/for/quite/a/while/gds32.dll";
  report.Library.Path = path;
  // Agrees with the ten names listed as missing: 16 + 10 = 26 entry points.
  report.Library.Found = 16;
  report.Library.Missing = {"isc_attach_database",
                            "isc_database_info",
                            "isc_detach_database",
                            "isc_dsql_allocate_statement",
                            "isc_dsql_execute_immediate",
                            "isc_dsql_fetch",
                            "isc_get_segment",
                            "isc_interprete",
                            "isc_start_multiple",
                            "isc_rollback_transaction"};
  report.Database.Name = std::string(200, 'd');
  report.Database.User = "sysdba";
  // One blank between two long words offers a tempting place to wrap, yet the message has to stay
  // on one line of its 91 characters plus the indent.
  const std::string wordy = std::string(30, 'w') + " " + std::string(60, 'v');
  const std::string quoted =
      "I/O error during \"open\" operation for file \"" + std::string(70, 'f') + "\"";
  report.At(Step::Attach).Messages = {wordy, quoted};
  report.At(Step::Attach).Codes = {client_codes::isc_io_error, client_codes::isc_io_open_err};
  const std::string text = FormatText(report);

  // Each long value on one line beside its label, and the next line in its column.
  EXPECT_NE(text.find("\n  Loaded          " + path + "\n  Entry points    16 of 26 found\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("\n  Name            " + report.Database.Name + "\n  User            sysdba\n"),
      std::string::npos)
      << text;
  // The messages keep their order, each on its own line, and the codes follow on one line in the
  // order they were given.
  EXPECT_NE(text.find("\n    " + wordy + "\n    " + quoted + "\n    codes: 335544344, 335544734\n"),
            std::string::npos)
      << text;

  // The missing names break only between names, within the width.
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> missing;
  bool inMissing = false;
  while (std::getline(lines, line)) {
    // The block starts at the line labelled Missing and goes on as long as lines begin with 18
    // blanks, the indent of the value column. The first line that does neither ends it.
    inMissing = line.rfind("  Missing  ", 0) == 0 ||
                (inMissing && line.rfind(std::string(18, ' '), 0) == 0);
    if (inMissing) {
      EXPECT_LE(line.size(), TextWidth) << line;
      // Drops the label or the indent, then splits at blanks. A name broken across two lines would
      // come out as two pieces and fail the comparison with the original list.
      std::istringstream names(line.substr(18));
      for (std::string name; names >> name;) {
        missing.push_back(name);
      }
    } else if (line.size() > TextWidth) {
      // Lines may pass the width only if they consist of one value, with its label or indent. Such
      // values stay whole so that they can be copied from the report.
      EXPECT_TRUE(line == "  Loaded          " + path ||
                  line == "  Name            " + report.Database.Name || line == "    " + wordy ||
                  line == "    " + quoted)
          << "a line past " << TextWidth << " that is no single value:\n"
          << line;
    }
  }
  // Compares order as well as content, so a name lost, repeated or moved by the wrapping shows up
  // here.
  EXPECT_EQ(missing, report.Library.Missing);
  EXPECT_NE(text.find("Result: the attach step failed (exit status 4)."), std::string::npos);
  // The steps after the failed one were never touched by EndedAt, and their initial status has to
  // read as not run rather than as passed or failed.
  EXPECT_NE(text.find("  info         not run"), std::string::npos) << text;
}

}  // namespace
