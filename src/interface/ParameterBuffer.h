// The builder of a version-1 parameter buffer, as isc_attach_database reads one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace buffers {

// The longest value one item can carry: its length is a single byte.
inline constexpr std::size_t MaxParameterValueLength = 255;

// A parameter buffer: the version byte isc_dpb_version1, then items, each a tag byte, a length
// byte and that many bytes of value. Every buffer it holds can be read item by item to its end.
class ParameterBuffer {
 public:
  // A buffer that holds the version byte alone.
  ParameterBuffer();

  // The buffer `bytes`, to be added to. Nothing when it does not start with isc_dpb_version1 or
  // its items do not run exactly to its end (a tag without its length, a value past the end);
  // an empty `bytes` is not a buffer either.
  static std::optional<ParameterBuffer> ReadBuffer(std::string_view bytes);

  // Adds the item `tag` with `value` as its bytes. Raises std::length_error, leaving the buffer
  // as it was, when the value is longer than MaxParameterValueLength.
  void AddText(unsigned char tag, std::string_view value);

  // Adds the item `tag` with `value` as 4 bytes, least significant first.
  void AddNumber(unsigned char tag, std::uint32_t value);

  // Whether an item with `tag` is in the buffer.
  bool HasItem(unsigned char tag) const;

  // The whole buffer, version byte first.
  const std::string& Bytes() const { return bytes_; }

 private:
  explicit ParameterBuffer(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string bytes_;
};

}  // namespace buffers
