// The shutdown mode and the backup (nbackup) state, which no information item answers: read
// from the header page's flags, which item 113 returns to a login that may read raw pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "check/run/HealthInfo.h"

namespace check {

// The codes the health table writes: a shutdown mode and a backup state, each as a number
// whose name is the table's (online 0, multi 1, single 2, full 3; normal 0, stalled 1,
// merge 2).
enum class ShutdownMode : std::int64_t { Online = 0, Multi = 1, Single = 2, Full = 3 };
enum class BackupState : std::int64_t { Normal = 0, Stalled = 1, Merge = 2 };

// The items of the header page's own call: item 113 with a 2-byte length of 4 and the page
// number 0 as 4 little-endian bytes. A login that may not read raw pages gets an error item,
// and the engine then reads the parameter bytes as items of their own: so the item is asked in
// a call by itself, made only for an administrator's login, after the info step's one call.
inline constexpr unsigned char isc_info_page_contents = 113;
inline constexpr std::array<unsigned char, 7> HeaderPageItems = {
    isc_info_page_contents, 4, 0, 0, 0, 0, 0};

// The answer buffer for a page of `pageSize` bytes: the page, its item's 3-byte header, the
// end item and the byte the engine keeps free. Nothing where it cannot fit the call's largest
// buffer (a short's range: a 32 KB page never fits), or the page size is not known.
std::optional<std::size_t> HeaderPageBufferSize(const std::optional<std::int64_t>& pageSize);

// Reads the shutdown mode and backup state from the answer in `buffer` into `facts`. Leaves
// both unset (and returns false) where the answer is not a whole header page: an error item,
// a cut answer, another page type.
bool ReadDatabaseStates(std::span<const unsigned char> buffer, HealthFacts& facts);

}  // namespace check
