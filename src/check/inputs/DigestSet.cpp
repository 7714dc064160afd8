// The digest set: the standard library's hash over the text, mixed again, one segment by its top
// bits, linear probing by its low bits, each segment doubling at 7/8 full.
#include "check/inputs/DigestSet.h"

#include <functional>

namespace check::fleet {

namespace {

// The standard library's 64-bit hash, with its bits mixed again so that both its top bits (the
// segment) and its low bits (the probe position) are spread; never 0, the mark of a free slot.
std::uint64_t Digest(std::string_view text) {
  std::uint64_t hash = std::hash<std::string_view>{}(text);
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;
}

std::uint64_t DigestOf(std::uint32_t high, std::uint32_t low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The segment's share of the digest's bits is its top six; the probe starts from the rest.
constexpr int SegmentShift = 58;
static_assert((std::uint64_t{1} << (64 - SegmentShift)) == DigestSet::Segments);

bool IsFree(std::uint32_t high, std::uint32_t low) { return high == 0 && low == 0; }

}  // namespace

void DigestSet::Put(std::vector<Slot>& slots, std::uint64_t digest, const Slot& slot) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(digest) & mask;; i = (i + 1) & mask) {
    if (IsFree(slots[i].High, slots[i].Low)) {
      slots[i] = slot;
      return;
    }
  }
}

std::optional<std::uint32_t> DigestSet::Insert(std::string_view text, std::uint32_t place) {
  const std::uint64_t digest = Digest(text);
  const Slot slot{static_cast<std::uint32_t>(digest >> 32), static_cast<std::uint32_t>(digest),
                  place};
  Segment& segment = segments_[static_cast<std::size_t>(digest >> SegmentShift)];
  std::vector<Slot>& slots = segment.Slots;
  if (!slots.empty()) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(digest) & mask;
         !IsFree(slots[i].High, slots[i].Low); i = (i + 1) & mask) {
      if (slots[i].High == slot.High && slots[i].Low == slot.Low) {
        return slots[i].Place;
      }
    }
  }
  // Fuller than usual for linear probing: a probe costs nothing beside a target's check, and
  // the table's size, and one segment's old and new tables side by side while it doubles, stay
  // small.
  if ((segment.Size + 1) * 8 > slots.size() * 7) {
    std::vector<Slot> grown(slots.empty() ? 16 : slots.size() * 2);
    for (const Slot& old : slots) {
      if (!IsFree(old.High, old.Low)) {
        Put(grown, DigestOf(old.High, old.Low), old);
      }
    }
    slots.swap(grown);
  }
  Put(slots, digest, slot);
  ++segment.Size;
  ++size_;
  return std::nullopt;
}

}  // namespace check::fleet
