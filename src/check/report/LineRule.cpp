// Cleaning a value for a line of output by the one rule that every form shares.
#include "check/report/LineRule.h"

#include "check/report/Utf8.h"

namespace check {

namespace {

// Appends `byte` as two lower-case hex digits.
void AppendHex(std::string& out, unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

}  // namespace

std::size_t ShownAsIs(std::string_view text, std::size_t at, const LineRule& rule) {
  const std::size_t length = Utf8CharacterLength(text, at);
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) {
    const bool kept = (lead == '\t' && rule.KeepTab) || (lead == '\n' && rule.KeepLineFeed);
    if (((lead < 0x20 || lead == 0x7f) && !kept) ||
        rule.Reserved.find(static_cast<char>(lead)) != std::string_view::npos) {
      return 0;
    }
  }
  if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
    return 0;  // a C1 control, U+0080 to U+009F
  }
  return length;
}

std::string CleanText(std::string_view value, const LineRule& rule) {
  std::string shown;
  shown.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t length = ShownAsIs(value, at, rule);
    if (length == 0) {
      shown += "\\x";
      AppendHex(shown, static_cast<unsigned char>(value[at]));
      ++at;
      continue;
    }
    if (value[at] == '\\') {
      // Doubled only where it would otherwise be read as the start of \\ or \xNN.
      const std::size_t next = at + 1;
      const bool startsForm = next < value.size() && (value[next] == 'x' || value[next] == '\\' ||
                                                      ShownAsIs(value, next, rule) == 0);
      shown += startsForm ? "\\\\" : "\\";
    } else {
      shown.append(value.substr(at, length));
    }
    at += length;
  }
  return shown;
}

}  // namespace check
