// A database's health as the information items of the info step's one call tell it, with no
// SQL: the items asked and the reading of their answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "interface/HealthItems.h"

namespace check {

// The health facts of one database; an absent member was not answered (or, for Attachments,
// not known in full).
struct HealthFacts {
  std::optional<std::int64_t> OldestInteresting;  // 104
  std::optional<std::int64_t> OldestActive;       // 105
  std::optional<std::int64_t> OldestSnapshot;     // 106
  std::optional<std::int64_t> NextTransaction;    // 107
  std::optional<std::int64_t> PageSize;           // 14, for the size
  std::optional<std::int64_t> PagesUsed;          // 124
  std::optional<std::int64_t> PagesFree;          // 125
  std::optional<std::int64_t> ForcedWrites;       // 52: 1 on, 0 off
  std::optional<std::int64_t> SweepInterval;      // 31: 0 is automatic sweep off
  std::optional<std::int64_t> ReadOnly;           // 63
  std::optional<std::int64_t> PageBuffers;        // 15: in use
  std::optional<std::int64_t> HeaderPageBuffers;  // 61: set in the header, 0 the default
  std::optional<std::int64_t> CurrentMemory;      // 17, bytes
  std::optional<std::int64_t> PeakMemory;         // 18, bytes
  std::optional<std::int64_t> PageReads;          // 5
  std::optional<std::int64_t> PageWrites;         // 6
  std::optional<std::int64_t> PageFetches;        // 7
  std::optional<std::int64_t> PageMarks;          // 8
  std::optional<std::int64_t> ServerClass;        // 102
  std::optional<std::int64_t> CryptState;         // 134: fb_info_crypt_* flags
  // From the header page (DatabaseStates.h) for an administrator's login, else from
  // MON$DATABASE (ConnectionQuery.h).
  std::optional<std::int64_t> ShutdownMode;  // a check::ShutdownMode
  std::optional<std::int64_t> BackupState;   // a check::BackupState
  // The user-name items of 53 counted as they came; Attachments only once the count is known to
  // be every attachment's (FinishHealth).
  std::int64_t UserNamesSeen = 0;
  std::optional<std::int64_t> Attachments;

  bool operator==(const HealthFacts&) const = default;
};

// The health items, as the info step appends them to its own in its one call. Never 21 or 64
// (allocation, size in pages), which make the engine flush its page cache first, nor 110
// (active transactions), which starts a transaction of its own.
inline constexpr std::array<unsigned char, 20> HealthItems = {
    health_items::isc_info_oldest_transaction,
    health_items::isc_info_oldest_active,
    health_items::isc_info_oldest_snapshot,
    health_items::isc_info_next_transaction,
    health_items::fb_info_pages_used,
    health_items::fb_info_pages_free,
    health_items::isc_info_forced_writes,
    health_items::isc_info_sweep_interval,
    health_items::isc_info_db_read_only,
    health_items::isc_info_num_buffers,
    health_items::isc_info_set_page_buffers,
    health_items::isc_info_current_memory,
    health_items::isc_info_max_memory,
    health_items::isc_info_reads,
    health_items::isc_info_writes,
    health_items::isc_info_fetches,
    health_items::isc_info_marks,
    health_items::isc_info_db_class,
    health_items::fb_info_crypt_state,
    health_items::isc_info_user_names};

// Reads one item of the answer into `facts` when it is a health item; returns false for any
// other item. A number longer than 8 bytes, or an empty one, leaves its fact unset.
bool ReadHealthItem(unsigned char code, std::span<const unsigned char> data, HealthFacts& facts);

// Whether `user` is an administrator's (SYSDBA) login, in any case: one that sees every
// attachment and may read raw pages.
bool IsAdministratorLogin(const std::string& user);

// Settles what needs the whole answer: the attachments' count is kept only where `user` (the
// login's name) sees every attachment, an administrator's (SYSDBA) login.
void FinishHealth(HealthFacts& facts, const std::string& user);

}  // namespace check
