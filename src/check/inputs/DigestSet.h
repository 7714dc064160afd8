// A compact set of the texts seen so far, for refusing a target given twice in a list of any
// length: a 96-bit digest and a place number per text, never the text itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace check::fleet {

// Texts by their digest: two independent hashes of the text (64 and 32 bits) and a number the
// caller gives (where the text was seen), 16 bytes a text in an open-addressed table kept at
// most seven eighths full, so 18 to 37 bytes a text (2 MiB for 100,000, and 3 MiB for a moment
// while the table doubles). Two different texts
// are taken for the same only when all 96 bits agree: a chance of about 1 in 10^19 for a pair
// among 100,000 texts. Raises nothing but std::bad_alloc.
class DigestSet {
 public:
  // Adds `text` with `place`; when a text of the same digest was added before, adds nothing and
  // returns that text's place.
  std::optional<std::uint32_t> Insert(std::string_view text, std::uint32_t place);
  std::size_t Size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t High = 0;  // 0: the slot is free (a digest of 0 is stored as 1)
    std::uint32_t Low = 0;
    std::uint32_t Place = 0;
  };
  // Puts `slot` in the first free slot of its probe sequence in `slots`.
  static void Place(std::vector<Slot>& slots, const Slot& slot);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace check::fleet
