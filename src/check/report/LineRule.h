// The one rule of what may reach a line of output as it is, shared by every form: the text,
// the summary table, the plugin's lines and the exposition's label values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace check {

// What a form lets through as it is, beyond the printable characters of valid UTF-8. Every
// other byte (a control below 0x20, DEL, the two bytes of a C1 control U+0080 to U+009F, a
// byte that is no part of valid UTF-8, and the form's reserved bytes) never reaches a line raw.
struct LineRule {
  bool KeepTab = false;       // a tab stays a tab (the text report, where it is harmless)
  bool KeepLineFeed = false;  // a line feed is left to the form's own escape (the exposition's \n)
  std::string_view Reserved;  // printable bytes that mean something on the form's line ("|")
};

// The text report: tabs kept, everything else that could drive a terminal escaped.
inline constexpr LineRule TextLine{true, false, ""};
// One field of a line that is read by columns or by a program: the summary table's cells.
inline constexpr LineRule FieldLine{false, false, ""};
// A Nagios plugin's line: a "|" would start the performance data, a line end a second line.
inline constexpr LineRule PluginLine{false, false, "|"};
// A Prometheus label value before the format's own escapes (\\, \", \n): the format lets any
// UTF-8 through, and the rule keeps what drives a terminal out of it.
inline constexpr LineRule LabelValue{false, true, ""};

// How many bytes at `at` (inside `text`) `rule` lets through as they are: those of one
// character, or 0 where the byte there is to be escaped.
std::size_t ShownAsIs(std::string_view text, std::size_t at, const LineRule& rule);

// `value` with each byte that `rule` does not let through written as \xNN (two lower-case hex
// digits), and a backslash written \\ where it would otherwise start one of these two forms
// (before an x, a backslash, or a byte written as \xNN); every other character as it is. Read
// back left to right, \\ is one backslash, \xNN the byte NN, anything else itself. Raises
// nothing but std::bad_alloc.
std::string CleanText(std::string_view value, const LineRule& rule);

}  // namespace check
