// A compact set of the texts seen so far, for refusing a target given twice in a list of any
// length: a 64-bit digest and a place number per text, never the text itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace check::fleet {

// Texts by a 64-bit digest and a number the caller gives (where the text was seen), 12 bytes a
// text in open-addressed tables kept at most seven eighths full: 14 to 28 bytes a text (about
// 1.5 MiB for 100,000). The texts are spread over Segments tables by their digest, each of
// which doubles on its own, so that growing holds an old table beside its new one for one
// segment only: a sixty-fourth of the whole, not all of it. Two different texts are taken for
// the same only when all 64 bits agree: a chance of about 1 in 4 × 10^9 that any two of
// 100,000 texts are. Raises nothing but std::bad_alloc; a text that was refused by it is not added.
class DigestSet {
 public:
  static constexpr std::size_t Segments = 64;

  // Adds `text` with `place`; when a text of the same digest was added before, adds nothing and
  // returns that text's place.
  std::optional<std::uint32_t> Insert(std::string_view text, std::uint32_t place);
  std::size_t Size() const { return size_; }

 private:
  // 4-byte words, so that a slot takes 12 bytes and not 16.
  struct Slot {
    std::uint32_t High = 0;  // High and Low both 0: the slot is free (a digest of 0 is kept as 1)
    std::uint32_t Low = 0;
    std::uint32_t Place = 0;
  };
  struct Segment {
    std::vector<Slot> Slots;
    std::size_t Size = 0;
  };
  // Puts `slot` of digest `digest` in the first free slot of its probe sequence in `slots`.
  static void Put(std::vector<Slot>& slots, std::uint64_t digest, const Slot& slot);

  std::array<Segment, Segments> segments_;
  std::size_t size_ = 0;
};

}  // namespace check::fleet
