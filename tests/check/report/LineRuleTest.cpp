// Hostile text (a "|", line ends, escape sequences, BEL, tab, VT, FF, bytes that are no UTF-8)
// in a target's name and its cause, held to the one line rule in every form's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "check/report/Forms.h"
#include "check/report/LineRule.h"
#include "check/report/Nagios.h"
#include "check/report/Prometheus.h"

namespace {

using check::CleanText;
using check::monitoring::TargetOutcome;

struct Hostile {
  const char* Name;
  std::string Text;
};

const std::vector<Hostile>& HostileTexts() {
  static const std::vector<Hostile> texts = {
      {"a bar and a threshold", "/x|'x'=1"},
      {"a line feed", "one\nFIREBIRD OK - two"},
      {"a carriage return", "one\rtwo"},
      {"a terminal title and colour", "\x1b]0;owned\x07\x1b[41mred"},
      {"tab, VT and FF", "a\tb\vc\fd"},
      {"a C1 control",
       "a\xc2\x9b"
       "31mb"},
      {"latin-1, cut UTF-8 and a surrogate", "caf\xe9 \xe2\x82 \xed\xa0\x80"},
      {"DEL and NUL", std::string("a\x7f"
                                  "b\0c",
                                  5)},
  };
  return texts;
}

// Each byte of `line` that no form's line may hold raw: a control (but `tab`), DEL, a C1
// control, a byte that is no UTF-8. Empty when the line is clean.
std::string RawBytesIn(const std::string& line, bool tabAllowed) {
  std::string found;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t length =
        check::ShownAsIs(line, at, tabAllowed ? check::TextLine : check::FieldLine);
    if (length == 0) {
      found += "\\x" + std::to_string(static_cast<unsigned char>(line[at])) + " ";
      ++at;
    } else {
      at += length;
    }
  }
  return found;
}

std::vector<std::string> LinesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(out.substr(at, end - at));
  }
  EXPECT_EQ(at, out.size()) << "the output does not end with a line end:\n" << out;
  return lines;
}

TargetOutcome FailedWith(const std::string& text) {
  TargetOutcome outcome;
  outcome.Target = text;
  outcome.Status = check::AttachFailedStatus;
  outcome.Steps = {{"load", 0.001}, {"resolve", 0.001}, {"attach", 0.002}};
  outcome.TotalSeconds = 0.004;
  outcome.FailedStep = "attach";
  outcome.Cause = "I/O error during \"open\" operation for file \"" + text + "\"";
  outcome.ServerVersion = text;
  return outcome;
}

TEST(LineRule, ReadsBackEveryByteAndLetsNothingRawThrough) {
  const struct {
    const char* Name;
    std::string Value;
    check::LineRule Rule;
    std::string Cleaned;
  } cases[] = {
      {"a bar on a plugin line", "a|b", check::PluginLine, "a\\x7cb"},
      {"a bar in the text", "a|b", check::TextLine, "a|b"},
      {"a tab in the text", "a\tb", check::TextLine, "a\tb"},
      {"a tab in a field", "a\tb", check::FieldLine, "a\\x09b"},
      {"a line feed in a label", "a\nb", check::LabelValue, "a\nb"},
      {"a line feed on a plugin line", "a\nb", check::PluginLine, "a\\x0ab"},
      {"VT, FF and BEL", "\v\f\a", check::PluginLine, "\\x0b\\x0c\\x07"},
      {"an escape sequence", "\x1b[2J", check::LabelValue, "\\x1b[2J"},
      {"a C1 control", "\xc2\x9b", check::PluginLine, "\\xc2\\x9b"},
      {"invalid UTF-8", "\xff\xe2\x82", check::PluginLine, "\\xff\\xe2\\x82"},
      {"valid UTF-8",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       check::PluginLine,
       "Gr\xc3\xbc\xc3\x9f"
       "e"},
      {"a backslash before x", "\\x41", check::PluginLine, "\\\\x41"},
      {"a Windows path", "d:\\InterBase Corp\\a.gdb", check::PluginLine,
       "d:\\InterBase Corp\\a.gdb"},
      {"a backslash before a bar", "a\\|", check::PluginLine, "a\\\\\\x7c"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(CleanText(row.Value, row.Rule), row.Cleaned) << row.Name;
  }
}

TEST(LineRule, HoldsInEveryFormForHostileNamesAndCauses) {
  for (const Hostile& hostile : HostileTexts()) {
    SCOPED_TRACE(hostile.Name);
    const std::vector<TargetOutcome> one = {FailedWith(hostile.Text)};
    const std::vector<TargetOutcome> two = {FailedWith(hostile.Text), FailedWith("ok.fdb")};
    check::monitoring::NagiosThresholds thresholds;
    thresholds.Step = "attach";

    // The plugin: one line for one target, with one "|" (its data); several: the first line
    // and the last target's line hold the only two "|"; no raw control anywhere.
    for (const auto* outcomes : {&one, &two}) {
      const std::string out = check::monitoring::FormatNagios(*outcomes, thresholds, 0.5);
      const std::vector<std::string> lines = LinesOf(out);
      ASSERT_EQ(lines.size(), outcomes->size() == 1 ? 1u : 1u + outcomes->size() + 1u) << out;
      std::size_t bars = 0;
      for (const std::string& line : lines) {
        EXPECT_EQ(RawBytesIn(line, false), "") << line;
        bars += static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'));
      }
      EXPECT_EQ(bars, outcomes->size() == 1 ? 1u : 2u) << out;
      // Every piece of performance data is a well-formed label and value: none forged.
      const std::regex data(
          R"(^('([^']|'')*'=[0-9.]+s;[^; ]*;[^; ]*;0)( '([^']|'')*'=[0-9.]+s;[^; ]*;[^; ]*;0)*$)");
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto bar = lines[i].find(" | ");
        if (bar != std::string::npos || i > outcomes->size()) {
          const std::string part = bar != std::string::npos ? lines[i].substr(bar + 3) : lines[i];
          EXPECT_TRUE(std::regex_match(part, data)) << "not performance data: " << part;
        }
      }
    }
    // The UNKNOWN line: one line, no data.
    const std::vector<std::string> unknown =
        LinesOf(check::monitoring::UnknownLine("cannot read \"" + hostile.Text + "\""));
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].find('|'), std::string::npos) << unknown[0];
    EXPECT_EQ(RawBytesIn(unknown[0], false), "") << unknown[0];

    // The exposition: no raw control; each sample one line.
    const std::string exposition = check::monitoring::FormatPrometheus(one);
    for (const std::string& line : LinesOf(exposition)) {
      EXPECT_EQ(RawBytesIn(line, false), "") << line;
      EXPECT_TRUE(line.rfind("firebird_", 0) == 0 || line.rfind("# ", 0) == 0) << line;
    }
    // The summary table: one line per target, no tab or control in a cell.
    const std::vector<std::string> summary = LinesOf(check::FormatSummary(two));
    ASSERT_EQ(summary.size(), 4u);
    for (const std::string& line : summary) {
      EXPECT_EQ(RawBytesIn(line, false), "") << line;
    }
  }
}

}  // namespace
