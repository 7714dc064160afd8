// The one table of a database's health facts: each fact's name, its words for the text report,
// its unit, its Prometheus series and how it is worked out from the items read. The text and
// JSON reports, the plugin's performance data, the Prometheus series and the thresholds' names
// all come from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "check/report/PrometheusSeries.h"
#include "check/run/HealthInfo.h"

namespace check::monitoring {

// How a fact's value reads.
enum class HealthUnit {
  Count,        // a plain number: transactions, pages, buffers, attachments
  Bytes,        // a size in bytes
  Flag,         // 1 or 0: true or false in JSON, "yes" or "no" in the text
  PageCounter,  // pages read, written, ... since the engine opened the database: a counter
  State,        // a code whose name is the row's States[code]: the name in the text and JSON
};

struct HealthRow {
  const char* Key;   // the JSON member, the performance data's label and the threshold's name
  const char* Text;  // the text report's label, at most 15 characters to fit its column
  HealthUnit Unit;
  SeriesDescription Series;
  // The value from the facts read; nothing where an item it needs was not answered.
  std::optional<std::int64_t> (*Value)(const HealthFacts& facts);
  // A State row's names, indexed by the value; empty for every other unit.
  std::span<const char* const> States = {};
};

// A State row's name for `value`; null for another unit or a value it has no name for.
const char* HealthStateName(const HealthRow& row, std::int64_t value);

// Every health fact, in the order the reports list them.
std::span<const HealthRow> HealthTable();

// The row whose key is `key`; null for none.
const HealthRow* FindHealthRow(std::string_view key);

}  // namespace check::monitoring
