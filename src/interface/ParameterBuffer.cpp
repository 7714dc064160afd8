// Building and reading a version-1 parameter buffer.
#include "interface/ParameterBuffer.h"

#include <stdexcept>

#include "interface/ClientInterface.h"

namespace buffers {

namespace {

// The position after the item at `at`, or nothing when its length byte or its value runs past
// the end of `bytes`.
std::optional<std::size_t> SkipItem(std::string_view bytes, std::size_t at) {
  if (at + 1 >= bytes.size()) {
    return std::nullopt;
  }
  const std::size_t next = at + 2 + static_cast<unsigned char>(bytes[at + 1]);
  if (next > bytes.size()) {
    return std::nullopt;
  }
  return next;
}

}  // namespace

ParameterBuffer::ParameterBuffer() : bytes_(1, static_cast<char>(isc_dpb_version1)) {}

std::optional<ParameterBuffer> ParameterBuffer::ReadBuffer(std::string_view bytes) {
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != isc_dpb_version1) {
    return std::nullopt;
  }
  for (std::size_t at = 1; at < bytes.size();) {
    const std::optional<std::size_t> next = SkipItem(bytes, at);
    if (!next) {
      return std::nullopt;
    }
    at = *next;
  }
  return ParameterBuffer(std::string(bytes));
}

void ParameterBuffer::AddText(unsigned char tag, std::string_view value) {
  if (value.size() > MaxParameterValueLength) {
    throw std::length_error("A parameter-buffer value may be at most 255 bytes long.");
  }
  bytes_ += static_cast<char>(tag);
  bytes_ += static_cast<char>(value.size());
  bytes_ += value;
}

void ParameterBuffer::AddNumber(unsigned char tag, std::uint32_t value) {
  bytes_ += static_cast<char>(tag);
  bytes_ += static_cast<char>(4);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes_ += static_cast<char>((value >> shift) & 0xffu);
  }
}

bool ParameterBuffer::HasItem(unsigned char tag) const {
  // Every buffer held here reads to its end, so each item's length byte is there.
  for (std::size_t at = 1; at < bytes_.size(); at = *SkipItem(bytes_, at)) {
    if (static_cast<unsigned char>(bytes_[at]) == tag) {
      return true;
    }
  }
  return false;
}

}  // namespace buffers
