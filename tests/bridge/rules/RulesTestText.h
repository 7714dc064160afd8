// Texts for the tests of the bridge's rules: bytes with NULs in them, drive indexes, and texts
// shown with their line ends and control bytes visible.
#pragma once

#include <cstddef>
#include <string>

namespace rulestest {

// A text with the NUL bytes that a string literal holds, but its last.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

inline std::size_t Drive(char letter) { return static_cast<std::size_t>(letter - 'a'); }

// Shows a settings text with its line ends and control bytes visible.
inline std::string Visible(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      shown += "\\x" + std::to_string(static_cast<int>(c));
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace rulestest
