// Reading the answers to the information items that Firebird 4.0 added.
#include "check/run/Firebird4Items.h"

#include <algorithm>

namespace check {

namespace {

// A little-endian unsigned integer of 1 to 4 bytes; nothing for another size.
std::optional<std::int64_t> Number(std::span<const unsigned char> data) {
  if (data.empty() || data.size() > 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The first byte is the lowest: 0x30 0x75 gives 0x30 + 0x7500 = 30000. Widening before the
    // shift keeps a fourth byte of 0x80 or more out of a signed int's sign bit.
    value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

bool ReadFirebird4Item(unsigned char code, std::span<const unsigned char> data,
                       Firebird4Facts& facts) {
  switch (code) {
    case fb_info_protocol_version:
      // True means the code was recognised, not that a value was read: an answer of the wrong size
      // resets the fact and still returns true.
      facts.ProtocolVersion = Number(data);
      return true;
    case fb_info_wire_crypt:
      // Measured: the 4.0 engine answers it empty, embedded.
      if (!data.empty()) {
        facts.WireCryptPlugin = std::string(data.begin(), data.end());
      }
      return true;
    case fb_info_replica_mode:
      facts.ReplicaMode = Number(data);
      return true;
    case fb_info_ses_idle_timeout_run:
      facts.IdleTimeoutSeconds = Number(data);
      return true;
    case fb_info_statement_timeout_db:
      facts.StatementTimeoutConfig = Number(data);
      return true;
    case fb_info_statement_timeout_att:
      facts.StatementTimeoutSet = Number(data);
      return true;
    default:
      return false;
  }
}

std::optional<std::string> ReplicaModeText(const Firebird4Facts& facts) {
  if (!facts.ReplicaMode) {
    return std::nullopt;
  }
  switch (*facts.ReplicaMode) {
    case 0:
      return "none";
    case 1:
      return "read-only";
    case 2:
      return "read-write";
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> StatementTimeoutInEffect(const Firebird4Facts& facts) {
  const std::optional<std::int64_t>& config = facts.StatementTimeoutConfig;
  const std::optional<std::int64_t>& set = facts.StatementTimeoutSet;
  // One answer is enough to go on; the absent one then counts as 0, no limit.
  if (!config && !set) {
    return std::nullopt;
  }
  // Seconds become milliseconds here; a 4-byte value times 1000 fits easily in 64 bits.
  const std::int64_t a = config.value_or(0) * 1000;
  const std::int64_t b = set.value_or(0);
  // A plain minimum would let 0, meaning no limit, win over a real one. With 30 s and 5000 ms the
  // result is 5000; with 30 s and 0 it is 30000.
  return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

}  // namespace check
