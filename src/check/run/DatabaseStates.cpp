// Reading the shutdown and backup bits of the header page's flags word.
#include "check/run/DatabaseStates.h"

#include "interface/InfoAnswer.h"

namespace check {

namespace {

// The header page as measured on Firebird 3.0.11: its type byte (1) at offset 0, its flags as a
// 2-byte little-endian word at offset 42. gfix -shut multi sets 0x80, single 0x1080, full
// 0x1000; nbackup -L sets 0x400 (stalled) and a merge 0x800.
constexpr unsigned char HeaderPageType = 1;
constexpr std::size_t FlagsOffset = 42;
constexpr unsigned ShutdownMask = 0x1080;
constexpr unsigned ShutdownMulti = 0x0080;
constexpr unsigned ShutdownSingle = 0x1080;
constexpr unsigned ShutdownFull = 0x1000;
constexpr unsigned BackupMask = 0x0C00;
constexpr unsigned BackupStalled = 0x0400;
constexpr unsigned BackupMerge = 0x0800;

// Room beside the page: its item's 3-byte header, the end item and one byte more, which the
// engine wants free (measured: with one byte less it answers only the truncation item).
constexpr std::size_t AnswerOverhead = 3 + 1 + 1;
constexpr std::size_t LargestBuffer = 32767;

ShutdownMode ReadShutdown(unsigned flags) {
  switch (flags & ShutdownMask) {
    case ShutdownMulti:
      return ShutdownMode::Multi;
    case ShutdownSingle:
      return ShutdownMode::Single;
    case ShutdownFull:
      return ShutdownMode::Full;
    default:
      return ShutdownMode::Online;
  }
}

// Both bits together are not a state the engine writes; read as not known.
std::optional<BackupState> ReadBackup(unsigned flags) {
  switch (flags & BackupMask) {
    case 0:
      return BackupState::Normal;
    case BackupStalled:
      return BackupState::Stalled;
    case BackupMerge:
      return BackupState::Merge;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::size_t> HeaderPageBufferSize(const std::optional<std::int64_t>& pageSize) {
  if (!pageSize || *pageSize <= static_cast<std::int64_t>(FlagsOffset + 2) ||
      *pageSize > static_cast<std::int64_t>(LargestBuffer - AnswerOverhead)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*pageSize) + AnswerOverhead;
}

bool ReadDatabaseStates(std::span<const unsigned char> buffer, HealthFacts& facts) {
  facts.ShutdownMode.reset();
  facts.BackupState.reset();
  buffers::InfoAnswerReader reader(buffer);
  while (const std::optional<buffers::InfoItem> item = reader.Next()) {
    if (item->Code != isc_info_page_contents) {
      continue;
    }
    if (!item->IsWhole() || item->Data.size() < FlagsOffset + 2 ||
        item->Data[0] != HeaderPageType) {
      return false;
    }
    const unsigned flags = item->Data[FlagsOffset] | (item->Data[FlagsOffset + 1] << 8);
    const std::optional<BackupState> backup = ReadBackup(flags);
    facts.ShutdownMode = static_cast<std::int64_t>(ReadShutdown(flags));
    if (backup) {
      facts.BackupState = static_cast<std::int64_t>(*backup);
    }
    return true;
  }
  return false;
}

}  // namespace check
