// Reading the health items of an information answer: little-endian numbers of up to 8 bytes,
// and one user-name item per attachment.
#include "check/run/HealthInfo.h"

#include <algorithm>
#include <cctype>

namespace check {

namespace {

namespace hi = health_items;

// A little-endian integer of 1 to 8 bytes: the engine writes transaction numbers in 4 bytes up
// to Firebird 3 and may write more from Firebird 4 on, and memory counters in 8.
std::optional<std::int64_t> Integer(std::span<const unsigned char> data) {
  if (data.empty() || data.size() > 8) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  }
  return static_cast<std::int64_t>(value);
}

// Where each numeric item's answer goes.
struct NumberTarget {
  unsigned char Code;
  std::optional<std::int64_t> HealthFacts::*Fact;
};

constexpr NumberTarget Numbers[] = {
    {hi::isc_info_oldest_transaction, &HealthFacts::OldestInteresting},
    {hi::isc_info_oldest_active, &HealthFacts::OldestActive},
    {hi::isc_info_oldest_snapshot, &HealthFacts::OldestSnapshot},
    {hi::isc_info_next_transaction, &HealthFacts::NextTransaction},
    {hi::fb_info_pages_used, &HealthFacts::PagesUsed},
    {hi::fb_info_pages_free, &HealthFacts::PagesFree},
    {hi::isc_info_forced_writes, &HealthFacts::ForcedWrites},
    {hi::isc_info_sweep_interval, &HealthFacts::SweepInterval},
    {hi::isc_info_db_read_only, &HealthFacts::ReadOnly},
    {hi::isc_info_num_buffers, &HealthFacts::PageBuffers},
    {hi::isc_info_set_page_buffers, &HealthFacts::HeaderPageBuffers},
    {hi::isc_info_current_memory, &HealthFacts::CurrentMemory},
    {hi::isc_info_max_memory, &HealthFacts::PeakMemory},
    {hi::isc_info_reads, &HealthFacts::PageReads},
    {hi::isc_info_writes, &HealthFacts::PageWrites},
    {hi::isc_info_fetches, &HealthFacts::PageFetches},
    {hi::isc_info_marks, &HealthFacts::PageMarks},
    {hi::fb_info_crypt_state, &HealthFacts::CryptState},
    {hi::isc_info_db_class, &HealthFacts::ServerClass},
};

}  // namespace

bool ReadHealthItem(unsigned char code, std::span<const unsigned char> data, HealthFacts& facts) {
  for (const NumberTarget& target : Numbers) {
    if (target.Code == code) {
      facts.*target.Fact = Integer(data);
      return true;
    }
  }
  if (code == hi::isc_info_user_names) {
    ++facts.UserNamesSeen;
    return true;
  }
  return false;
}

bool IsAdministratorLogin(const std::string& user) {
  std::string upper = user;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "SYSDBA";
}

void FinishHealth(HealthFacts& facts, const std::string& user) {
  // Any other login gets only its own name back, which would count one whatever the truth.
  if (IsAdministratorLogin(user) && facts.UserNamesSeen > 0) {
    facts.Attachments = facts.UserNamesSeen;
  }
}

}  // namespace check
