// Shared pieces of the fuzz targets: a reader over the fuzzer's bytes, the check that stops a
// run on a mismatch, and the fake message formatter that the routines' failures go through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "interface/ClientInterface.h"

namespace fuzz {

// Reads the fuzzer's input front to back. Past the end every read yields zeros, so any input,
// however short, decodes to some case.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned Word() {
    const unsigned low = Byte();
    return low | (unsigned{Byte()} << 8);
  }
  // Up to `count` bytes; fewer when the input runs out.
  std::string Bytes(std::size_t count) {
    const std::size_t taken = std::min(count, size_ - std::min(at_, size_));
    std::string bytes(reinterpret_cast<const char*>(data_) + at_, taken);
    at_ += taken;
    return bytes;
  }
  std::string Rest() { return Bytes(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Stops the run when `condition` fails, so that libFuzzer reports it and keeps the input.
inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
  }
}

// Text with its control and non-ASCII bytes escaped, cut to a readable length, for reports.
inline std::string Printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < 300; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return text.size() > out.size() ? out + "..." : out;
}

// Stops the run when `actual` differs from `expected`, showing both.
inline void RequireEqual(const std::string& actual, const std::string& expected, const char* what) {
  if (actual != expected) {
    std::fprintf(stderr,
                 "fuzz check failed: %s\n  actual   (%zu bytes): %s\n"
                 "  expected (%zu bytes): %s\n",
                 what, actual.size(), Printable(actual).c_str(), expected.size(),
                 Printable(expected).c_str());
    std::fflush(stderr);
    __builtin_trap();
  }
}

// The Firebird client takes the message buffer to be this long and may use all of it.
inline constexpr std::size_t InterpreteBufferSize = 1024;

// A formatter that yields one fixed message and then ends, as a failed call's vector does.
// Writes its whole 1024-byte buffer, so a smaller buffer in the routine shows as an overflow.
struct OneMessageFormatter {
  static inline std::string message;
  static inline int calls = 0;

  static void Reset(std::string text) {
    message = std::move(text);
    calls = 0;
  }

  static ISC_LONG IBAPI_CALL Interprete(ISC_SCHAR* buffer, const ISC_STATUS** cursor) {
    Require(cursor != nullptr && *cursor != nullptr, "the cursor points into a vector");
    if (calls++ > 0) {
      return 0;
    }
    std::fill(buffer, buffer + InterpreteBufferSize, 'X');
    std::copy(message.begin(), message.end(), buffer);
    buffer[message.size()] = '\0';
    return static_cast<ISC_LONG>(std::max<std::size_t>(message.size(), 1));
  }
};

}  // namespace fuzz
