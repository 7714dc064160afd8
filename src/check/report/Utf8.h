// The one reader of UTF-8 that every output form shares: where a character starts and how long
// it is, so that the text, the JSON and the exposition agree on what is valid.
#pragma once

#include <cstddef>
#include <string_view>

namespace check {

// The length of the UTF-8 character that starts at `at` (inside `text`), or 0 where the bytes
// there are no valid UTF-8: a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF or a sequence cut short. Reads nothing past the end of `text`.
inline std::size_t Utf8CharacterLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte; later ones are 0x80 to 0xbf
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
      return 0;
    }
  }
  return length;
}

}  // namespace check
