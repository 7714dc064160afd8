// The text report and the JSON: an interrupted step, and every value shown whole, escaped
// where it would drive a terminal, in columns that hold.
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
#include "tests/check/run/EndedReport.h"

namespace {

using namespace check;

// Marks the attach step and the three after it as interrupted, but gives a time and a message to
// the attach step alone. The expected text then shows 812 ms on the attach line, while the other
// three lines end at their status with no time column.
TEST(TextReport, ShowsTheInterruptedStepWithItsTimeAndTheLaterOnesWithout) {
  Report report = EndedAt(Step::Attach, StepStatus::Interrupted);
  // The signal's number decides the exit status in the result line further down: 2 is SIGINT, and
  // by the shell's convention 128 + 2 gives the 130 expected there.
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
  // The JSON lists the steps in running order and is checked by index: 2 is the attach, 3 the
  // info, 4 the transaction and 5 the detach. A step inserted or moved shifts these numbers, and
  // the 4 used for the transaction in a later test.
  const nlohmann::json steps = nlohmann::json::parse(FormatJson(report))["steps"];
  EXPECT_EQ(steps[2]["status"], "interrupted");
  EXPECT_EQ(steps[2]["ms"], 812);
  EXPECT_EQ(steps[5]["status"], "interrupted");
}

// Reads a value back from the text report's form: \\ is one backslash, \xNN the byte NN,
// every other character itself.
std::string ReadBack(const std::string& shown) {
  std::string value;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    // The pair must be tried before \x. In the text a\\x41 the pair yields one backslash and x41
    // then follows as plain characters; the other order would misread the second backslash as the
    // start of byte 0x41. At the end of the text compare sees a single character, so a last lone
    // backslash falls through and is copied as it is.
    if (shown.compare(at, 2, "\\\\") == 0) {
      value += '\\';
      ++at;
    } else if (shown.compare(at, 2, "\\x") == 0 && at + 3 < shown.size() &&
               std::isxdigit(static_cast<unsigned char>(shown[at + 2])) &&
               std::isxdigit(static_cast<unsigned char>(shown[at + 3]))) {
      // Both digits were checked above, so stoi gets exactly two hex digits and cannot throw. For
      // \x1b it gives 27; the index then moves by 3 here and by 1 in the loop, past the four
      // characters.
      value += static_cast<char>(std::stoi(shown.substr(at + 2, 2), nullptr, 16));
      at += 3;
    } else {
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
    // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xc2 followed by 0x80 to 0x9f, so the
    // lead byte has to be looked at too. A test on single bytes from 0x80 to 0x9f would wrongly
    // reject valid characters such as f0 9d 84 9e, whose last three bytes lie in that range. A
    // bare 0x9b is left to the UTF-8 check below.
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
    return testing::AssertionFailure() << error.what() << " in:\n" << text;
  }
  return testing::AssertionSuccess();
}

// One value with the two forms expected of it. The text form must lead back to the exact bytes,
// while the JSON form may lose some, since a JSON string cannot hold bytes that are not valid
// UTF-8.
struct ShownValueCase {
  // Also the source of the test's name, so two cases must still differ once their punctuation and
  // blanks have become underscores.
  const char* what;
  std::string value;
  std::string shown;   // in the text report
  std::string inJson;  // the JSON string's value, read back
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// It prints the label instead of the value, whose raw control bytes would otherwise reach the
// test's own output.
void PrintTo(const ShownValueCase& shown, std::ostream* out) { *out << shown.what; }

class ShownValueTable : public testing::TestWithParam<ShownValueCase> {
 protected:
  // A report whose every step up to the transaction passed, with the value in each place that
  // shows a name: the library's file, the database's name, user, file, site and hosts, the
  // server's version, and a message and the SQLSTATE of the failed step.
  static Report WithValue(const std::string& value) {
    Report report = EndedAt(Step::Transaction, StepStatus::Failed);
    report.Library.Name = "gds32.dll";
    report.Library.Path = value;
    // The full count of entry points, as the "16 of 26 found" of the last test shows, so this
    // report has no missing names.
    report.Library.Found = 26;
    report.Database.Name = value;
    report.Database.User = value;
    report.Database.File = value;
    report.Database.Site = value;
    // A list of one, here and for the server's version, so that the value stands alone on its line
    // with no separator and can be matched up to the line end.
    report.Database.Hosts = std::vector<std::string>{value};
    report.Database.ServerVersion = std::vector<std::string>{value};
    // The plain message in front shows that the value gets a line of its own after another
    // message, and puts the value at index 1 in the JSON.
    report.At(Step::Transaction).Messages = {"before", value};
    report.At(Step::Transaction).SqlState = value;
    return report;
  }
};

TEST_P(ShownValueTable, TheTextShowsItEscapedWholeInEveryPlace) {
  const ShownValueCase& c = GetParam();
  EXPECT_EQ(EscapeValue(c.value), c.shown);
  // Reading back proves that the escaping loses nothing: two different values cannot share one
  // shown form.
  EXPECT_EQ(ReadBack(c.shown), c.value) << "the form does not read back";
  const std::string text = FormatText(WithValue(c.value));
  EXPECT_TRUE(DrivesNoTerminal(text));
  for (const char* label : {"Loaded", "Name", "User", "Server version", "File", "Site", "Hosts"}) {
    std::string head = std::string("  ") + label;
    // Values start in column 18: two blanks, then the label padded to 16. The longest label here,
    // "Server version", has 14 characters and so keeps two blanks before its value.
    head.resize(18, ' ');
    // The line ends on both sides make this a match of the entire line, so a value that was
    // wrapped, trimmed or had its runs of blanks squeezed would fail.
    EXPECT_NE(text.find("\n" + head + c.shown + "\n"), std::string::npos) << label << ":\n" << text;
  }
  EXPECT_NE(text.find("\n    before\n    " + c.shown + "\n    SQLSTATE: " + c.shown + "\n"),
            std::string::npos)
      << text;
}

TEST_P(ShownValueTable, TheJsonCarriesItWithEveryControlEscaped) {
  const ShownValueCase& c = GetParam();
  const std::string dumped = FormatJson(WithValue(c.value));
  // This must look at the dumped text, before parsing undoes the escapes. JSON itself requires
  // escapes only below 0x20, so DEL and the C1 controls could stand raw in a valid document and
  // the comparisons below would still pass.
  EXPECT_TRUE(DrivesNoTerminal(dumped));
  const nlohmann::json report = nlohmann::json::parse(dumped);
  EXPECT_EQ(report["database"]["name"], c.inJson);
  EXPECT_EQ(report["database"]["user"], c.inJson);
  EXPECT_EQ(report["library"]["path"], c.inJson);
  EXPECT_EQ(report["steps"][4]["messages"][1], c.inJson);
}

// Stands in the JSON for bytes that are not valid UTF-8. The cases fix how many: the cut-short e2
// 82 becomes one of these, while the overlong c0 af becomes two, because c0 can start no sequence.
const std::string Replaced = "\xef\xbf\xbd";  // U+FFFD

// Some literals are split because a hex escape in C++ takes in as many hex digits as follow:
// "\x7f" and "b" written together would be read as \x7fb. The backslash cases fix when one is
// doubled: before an x, another backslash or an escaped byte, but not in d:\InterBase or at the
// end of the value. So a\x41 is shown as a\\x41, and two backslashes before a b are shown as
// three.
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
      // GoogleTest accepts only letters, digits and underscores in these names, so "a tab" becomes
      // a_tab.
      std::string name;
      for (const char* c = shown.param.what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// Fills a report with values too long for the width and checks two opposite rules: a single value
// stays whole on one line however long it is, while the list of missing names is wrapped.
TEST(TextReport, ShowsEveryValueWholeAndKeepsItsColumns) {
  Report report = EndedAt(Step::Attach, StepStatus::Failed);
  report.Library.Name = "gds32.dll";
  const std::string path =
      "/a/very/long/folder/name  with  blanks/that/goes/on/and/on/for/quite/a/while/gds32.dll";
  report.Library.Path = path;
  report.Library.Found = 16;
  // Ten names, which with the 16 found make the 26 of the expected line. Their order counts, since
  // the names gathered from the text are compared with this list as a whole.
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
  // 91 characters with one blank after the first 30, a place where a wrapping formatter would
  // break the line.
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
  EXPECT_NE(text.find("\n    " + wordy + "\n    " + quoted + "\n    codes: 335544344, 335544734\n"),
            std::string::npos)
      << text;

  // The missing names break only between names, within the width.
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> missing;
  bool inMissing = false;
  while (std::getline(lines, line)) {
    // A line belongs to the list if it carries the label, or if it follows such a line and is
    // blank up to column 18. Any other line ends the list, so an indented line elsewhere is not
    // taken for part of it.
    inMissing = line.rfind("  Missing  ", 0) == 0 ||
                (inMissing && line.rfind(std::string(18, ' '), 0) == 0);
    if (inMissing) {
      EXPECT_LE(line.size(), TextWidth) << line;
      std::istringstream names(line.substr(18));
      // Splitting at blanks turns a name cut across two lines into two entries, which the
      // comparison after the loop would then catch.
      for (std::string name; names >> name;) {
        missing.push_back(name);
      }
    } else if (line.size() > TextWidth) {
      // Past the width, a line must be exactly one of the four long values set above, with its
      // label or indent. This also catches a long line that the searches above do not look for.
      EXPECT_TRUE(line == "  Loaded          " + path ||
                  line == "  Name            " + report.Database.Name || line == "    " + wordy ||
                  line == "    " + quoted)
          << "a line past " << TextWidth << " that is no single value:\n"
          << line;
    }
  }
  EXPECT_EQ(missing, report.Library.Missing);
  EXPECT_NE(text.find("Result: the attach step failed (exit status 4)."), std::string::npos);
  // After a failed attach the later steps are shown as not run, unlike the interrupted ones of the
  // first test.
  EXPECT_NE(text.find("  info         not run"), std::string::npos) << text;
}

}  // namespace
