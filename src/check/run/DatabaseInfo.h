// The information items the check asks for in one call, and the reading of their answers.
// An answer cut short or malformed leaves the items it did not reach unanswered (absent);
// nothing raises but std::bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "check/run/Firebird4Items.h"
#include "check/run/HealthInfo.h"
#include "check/run/Report.h"
#include "interface/ClientInterface.h"

namespace check {

// The items of the one information call, in the order asked. The last two are for the
// description of a passing connection, which so makes no information call of its own.
inline constexpr std::array<unsigned char, 11> InfoItems = {
    isc_info_version,        isc_info_firebird_version, isc_info_db_id,
    isc_info_implementation, isc_info_ods_version,      isc_info_ods_minor_version,
    isc_info_page_size,      isc_info_db_sql_dialect,   isc_info_creation_date,
    fb_info_conn_flags,      isc_info_att_charset};

// The items the info step asks for in its one call: InfoItems, then the health items
// (HealthInfo.h), then Firebird 4.0's (Firebird4Items.h).
inline constexpr auto CheckInfoItems = [] {
  std::array<unsigned char, InfoItems.size() + HealthItems.size() + Firebird4InfoItems.size()>
      all{};
  std::size_t at = 0;
  for (const unsigned char item : InfoItems) {
    all[at++] = item;
  }
  for (const unsigned char item : HealthItems) {
    all[at++] = item;
  }
  for (const unsigned char item : Firebird4InfoItems) {
    all[at++] = item;
  }
  return all;
}();

// The result buffer's first size, and the largest the call can be given (its length is a
// short). A cut-short answer is asked for again with four times the room, up to that.
inline constexpr std::size_t FirstInfoBufferSize = 1024;
inline constexpr std::size_t LargestInfoBufferSize = 32767;

// Reads the answer in the first `length` bytes of `buffer` into `facts`, each item only
// within its own stated length and the buffer. An item that is absent, or whose answer does
// not fit its length, leaves its facts unset. Returns true when the answer says it was cut
// short (the truncation item), false when it reached the end item or the buffer's end.
bool ReadInfoAnswer(const unsigned char* buffer, std::size_t length, DatabaseFacts& facts);

// A creation date (days since 1858-11-17 and ten-thousandths of a second since midnight) as
// ISO 8601: "YYYY-MM-DDTHH:MM:SS.ffff".
std::string CreationDateText(std::int32_t days, std::uint32_t tenThousandths);

}  // namespace check
