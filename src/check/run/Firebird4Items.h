// The information items that Firebird 4.0 added (wire protocol, wire encryption plugin, replica
// mode, timeouts), asked of every library and server alike and read where they are answered.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "interface/ClientInterface.h"

namespace check {

// Asked in the info step's one call, after its own items. An engine or a server older than
// 4.0 answers each with isc_info_error, which leaves its fact unset.
inline constexpr std::array<unsigned char, 6> Firebird4InfoItems = {
    fb_info_protocol_version,     fb_info_wire_crypt,           fb_info_replica_mode,
    fb_info_ses_idle_timeout_run, fb_info_statement_timeout_db, fb_info_statement_timeout_att};

// What those items answered; an absent member was not answered.
struct Firebird4Facts {
  std::optional<std::int64_t> ProtocolVersion;  // the wire protocol agreed; 0 embedded
  // The wire encryption plugin in use; nothing where it is not answered or answered empty
  // (embedded, or not encrypted).
  std::optional<std::string> WireCryptPlugin;
  std::optional<std::int64_t> ReplicaMode;         // 0 none, 1 read-only, 2 read-write
  std::optional<std::int64_t> IdleTimeoutSeconds;  // in effect for the attachment; 0 none
  // The server's StatementTimeout, in seconds as firebird.conf gives it (measured: 30 for 30),
  // and the attachment's own, in milliseconds.
  std::optional<std::int64_t> StatementTimeoutConfig;
  std::optional<std::int64_t> StatementTimeoutSet;
};

// Reads the answer to `code` into `facts` when it is one of Firebird4InfoItems; returns false,
// leaving `facts` unchanged, for any other code. An answer of the wrong size is left unset.
bool ReadFirebird4Item(unsigned char code, std::span<const unsigned char> data,
                       Firebird4Facts& facts);

// The replica mode as reports show it: "none", "read-only" or "read-write"; nothing when not
// answered or another value.
std::optional<std::string> ReplicaModeText(const Firebird4Facts& facts);

// The statement timeout in effect, in milliseconds: the smaller of the server's and the
// attachment's where both are set (0 is none); nothing when neither was answered.
std::optional<std::int64_t> StatementTimeoutInEffect(const Firebird4Facts& facts);

}  // namespace check
