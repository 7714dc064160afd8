// The digest set: FNV-1a and std::hash over the text, linear probing, doubling at 7/8 full.
#include "check/inputs/DigestSet.h"

#include <functional>
#include <string>

namespace check::fleet {

namespace {

// FNV-1a over 32 bits: independent of the standard library's hash of the same bytes.
std::uint32_t Fnv32(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The standard library's 64-bit hash, with its bits mixed again for the probe position.
std::uint64_t Hash64(std::string_view text) {
  std::uint64_t hash = std::hash<std::string_view>{}(text);
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;
}

}  // namespace

void DigestSet::Place(std::vector<Slot>& slots, const Slot& slot) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(slot.High) & mask;; i = (i + 1) & mask) {
    if (slots[i].High == 0) {
      slots[i] = slot;
      return;
    }
  }
}

std::optional<std::uint32_t> DigestSet::Insert(std::string_view text, std::uint32_t place) {
  const Slot slot{Hash64(text), Fnv32(text), place};
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(slot.High) & mask; slots_[i].High != 0;
         i = (i + 1) & mask) {
      if (slots_[i].High == slot.High && slots_[i].Low == slot.Low) {
        return slots_[i].Place;
      }
    }
  }
  // Fuller than usual for linear probing: a probe costs nothing beside a target's check, and
  // the table's size, and the old and new tables side by side while it doubles, stay small.
  if ((size_ + 1) * 8 > slots_.size() * 7) {
    std::vector<Slot> grown(slots_.empty() ? 64 : slots_.size() * 2);
    for (const Slot& old : slots_) {
      if (old.High != 0) {
        Place(grown, old);
      }
    }
    slots_.swap(grown);
  }
  Place(slots_, slot);
  ++size_;
  return std::nullopt;
}

}  // namespace check::fleet
