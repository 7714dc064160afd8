// Reading an information answer: item byte, 2-byte little-endian length, data; repeated up to
// the end item.
#include "interface/InfoAnswer.h"

#include <algorithm>

#include "interface/ClientInterface.h"

namespace buffers {

namespace {

constexpr std::size_t ItemHeaderSize = 3;

}  // namespace

std::optional<InfoItem> InfoAnswerReader::Next() {
  if (end_ != InfoAnswerEnd::NotYet) {
    return std::nullopt;
  }
  if (at_ >= buffer_.size()) {
    end_ = InfoAnswerEnd::BufferEnd;
    return std::nullopt;
  }
  const unsigned char code = buffer_[at_];
  if (code == isc_info_end) {
    end_ = InfoAnswerEnd::EndItem;
    return std::nullopt;
  }
  if (code == isc_info_truncated) {
    end_ = InfoAnswerEnd::Truncated;
    return std::nullopt;
  }
  if (buffer_.size() - at_ < ItemHeaderSize) {
    end_ = InfoAnswerEnd::BufferEnd;
    return std::nullopt;
  }
  InfoItem item;
  item.Code = code;
  item.StatedLength =
      static_cast<std::size_t>(buffer_[at_ + 1]) | static_cast<std::size_t>(buffer_[at_ + 2]) << 8;
  const std::size_t start = at_ + ItemHeaderSize;
  item.Data = buffer_.subspan(start, std::min(item.StatedLength, buffer_.size() - start));
  at_ = start + item.Data.size();
  return item;
}

std::optional<CountedStrings> ReadCountedStrings(std::span<const unsigned char> data) {
  if (data.empty()) {
    return std::nullopt;
  }
  CountedStrings strings;
  strings.Count = data[0];
  std::size_t at = 1;
  while (strings.Texts.size() < strings.Count && at < data.size()) {
    const std::size_t size = data[at++];
    if (size > data.size() - at) {
      strings.Overrun = true;
      break;
    }
    strings.Texts.emplace_back(reinterpret_cast<const char*>(data.data() + at), size);
    at += size;
  }
  return strings;
}

}  // namespace buffers
