// Reading an isc_database_info answer: item byte, 2-byte little-endian length, data; repeated
// up to the end item.
#include "check/run/DatabaseInfo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "interface/InfoAnswer.h"

namespace check {

namespace {

// One item's data, bounded by its stated length.
using Span = std::span<const unsigned char>;

// A little-endian integer of 1 to 4 bytes, as the numeric items carry them.
std::optional<std::int64_t> Integer(Span span) {
  if (span.empty() || span.size() > 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < span.size(); ++i) {
    value |= static_cast<std::uint32_t>(span[i]) << (8 * i);
  }
  return static_cast<std::int64_t>(value);
}

// A count byte and that many length-prefixed strings, every byte kept; nothing when one overruns
// the span. The engine may cap an answer: it keeps the count but leaves out the later strings,
// and those read before the span ends are kept.
std::optional<std::vector<std::string>> CountedStrings(Span span) {
  const std::optional<buffers::CountedStrings> strings = buffers::ReadCountedStrings(span);
  if (!strings || strings->Overrun) {
    return std::nullopt;
  }
  return std::vector<std::string>(strings->Texts.begin(), strings->Texts.end());
}

std::optional<std::vector<Implementation>> Implementations(Span span) {
  if (span.empty() || 1 + 2 * static_cast<std::size_t>(span[0]) > span.size()) {
    return std::nullopt;
  }
  std::vector<Implementation> pairs;
  for (std::size_t i = 0; i < span[0]; ++i) {
    pairs.push_back({span[1 + 2 * i], span[2 + 2 * i]});
  }
  return pairs;
}

std::uint32_t Word(const unsigned char* data) {
  return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

void ReadItem(unsigned char code, Span span, DatabaseFacts& facts) {
  switch (code) {
    case isc_info_version:
      facts.ServerVersion = CountedStrings(span);
      break;
    case isc_info_firebird_version:
      facts.FirebirdVersion = CountedStrings(span);
      break;
    case isc_info_db_id:
      if (auto texts = CountedStrings(span)) {
        if (!texts->empty()) {
          facts.File = (*texts)[0];
        }
        if (texts->size() > 1) {
          facts.Site = (*texts)[1];
        }
        facts.Hosts = std::vector<std::string>(
            texts->size() > 2 ? texts->begin() + 2 : texts->end(), texts->end());
      }
      break;
    case isc_info_implementation:
      facts.Implementations = Implementations(span);
      break;
    case isc_info_ods_version:
      facts.OdsMajor = Integer(span);
      break;
    case isc_info_ods_minor_version:
      facts.OdsMinor = Integer(span);
      break;
    case isc_info_page_size:
      facts.PageSize = Integer(span);
      facts.Health.PageSize = facts.PageSize;
      break;
    case isc_info_db_sql_dialect:
      facts.Dialect = Integer(span);
      break;
    case isc_info_creation_date:
      if (span.size() == 8) {
        facts.Created =
            CreationDateText(static_cast<std::int32_t>(Word(span.data())), Word(span.data() + 4));
      }
      break;
    case fb_info_conn_flags:
      facts.ConnectionFlags = Integer(span);
      break;
    case isc_info_att_charset:
      facts.CharsetId = Integer(span);
      break;
    default:
      // A health item or one of Firebird 4.0's; an item not asked for, or the answer to an
      // unknown one (isc_info_error), is skipped.
      if (!ReadFirebird4Item(code, span, facts.Since40)) {
        ReadHealthItem(code, span, facts.Health);
      }
      break;
  }
}

}  // namespace

bool ReadInfoAnswer(const unsigned char* buffer, std::size_t length, DatabaseFacts& facts) {
  buffers::InfoAnswerReader answer(Span(buffer, length));
  while (const std::optional<buffers::InfoItem> item = answer.Next()) {
    if (!item->IsWhole()) {
      // The stated length runs past the buffer: the answer is cut short without saying so.
      return true;
    }
    ReadItem(item->Code, item->Data, facts);
  }
  FinishHealth(facts.Health, facts.User);
  return answer.End() == buffers::InfoAnswerEnd::Truncated;
}

std::string CreationDateText(std::int32_t days, std::uint32_t tenThousandths) {
  using namespace std::chrono;
  constexpr sys_days Epoch = year{1858} / November / 17;
  const year_month_day date{Epoch + std::chrono::days{days}};
  const std::uint32_t seconds = tenThousandths / 10000;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%04u",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), seconds / 3600 % 100, seconds / 60 % 60,
                seconds % 60, tenThousandths % 10000);
  return text;
}

}  // namespace check
