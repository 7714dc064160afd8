// The reader of an information answer, as isc_database_info writes one: item by item, and the
// counted strings inside an item.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace buffers {

// One item of an answer: its code byte, the 2-byte little-endian length the answer gives it, and
// as much of its data as lies inside the buffer.
struct InfoItem {
  unsigned char Code = 0;
  std::size_t StatedLength = 0;
  std::span<const unsigned char> Data;

  // Whether all the data the item's length promises is inside the buffer.
  bool IsWhole() const { return Data.size() == StatedLength; }
};

// Why an answer has no more items.
enum class InfoAnswerEnd {
  NotYet,     // Next has not returned nothing yet
  EndItem,    // the end item isc_info_end
  Truncated,  // the truncation item isc_info_truncated: the answer was cut short
  BufferEnd,  // the buffer ends, at an item's end or inside an item's 3-byte header
};

// Walks the items of one answer in order. Reads only inside the buffer it is given, which must
// outlive it and the items it returns.
class InfoAnswerReader {
 public:
  explicit InfoAnswerReader(std::span<const unsigned char> buffer) : buffer_(buffer) {}

  // The next item, its data cut at the buffer's end when its length runs past it (the reader
  // then stands at the buffer's end). Nothing once the answer ends: at the end item, at the
  // truncation item, at the buffer's end, or at a header that the buffer cuts. The item bytes
  // isc_info_end and isc_info_truncated are never returned as items.
  std::optional<InfoItem> Next();

  // Why Next returned nothing; NotYet before it has.
  InfoAnswerEnd End() const { return end_; }

 private:
  std::span<const unsigned char> buffer_;
  std::size_t at_ = 0;
  InfoAnswerEnd end_ = InfoAnswerEnd::NotYet;
};

// The counted strings of an item: a count byte, then that many strings, each a length byte and
// its bytes, every byte kept (a 0 byte among them too).
struct CountedStrings {
  std::size_t Count = 0;                // the strings the count byte promises
  std::vector<std::string_view> Texts;  // those that lie wholly inside the data, in order
  bool Overrun = false;                 // a string's length ran past the data
};

// Reads the counted strings in `data`, stopping after Count strings, where the data ends (the
// engine caps a long answer but keeps its count), or at the first string whose bytes run past
// the data (Overrun). Nothing when `data` is empty, without even the count byte. The texts
// point into `data`.
std::optional<CountedStrings> ReadCountedStrings(std::span<const unsigned char> data);

}  // namespace buffers
