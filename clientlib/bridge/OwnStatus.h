// The bridge's own failures as status vectors, and their formatting into message buffers.
//
// A failure of the bridge itself (no client library, a bad settings line) is reported in the
// status vector the caller handed in, with the client interface's generic code for a free text
// (isc_random, whose message is its one string argument), so that Firebird's formatter and the
// bridge's own both read it the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "interface/ClientCodes.h"
#include "interface/ClientInterface.h"

namespace bridge {

// The status code of every failure the bridge reports itself.
inline constexpr ISC_STATUS OwnFailureCode = client_codes::isc_random;

// Room in a message buffer that the caller gives no size for: 255 bytes and the NUL.
inline constexpr std::size_t CallerMessageBufferSize = 256;

// At most this many messages fit in a 20-word vector (four words each and the end word).
inline constexpr std::size_t MaxOwnMessages = 4;

// Fills `status` (when it is not null) with `messages`, in order, each one a cluster of its
// own; messages beyond MaxOwnMessages are left out. The texts are kept for the life of the
// process, so the vector stays readable however long the caller keeps it. Returns the status
// word the failed call returns: OwnFailureCode.
ISC_STATUS ReportOwnFailure(ISC_STATUS* status, const std::vector<std::string>& messages);

// When `*cursor` points at a message that ReportOwnFailure wrote, copies it into `buffer` as
// NUL-terminated text of at most 255 bytes, moves the cursor past it and returns its length,
// at least 1. A longer message is cut as Firebird's formatter cuts one: its first 252 bytes
// and "...". Otherwise returns nothing and touches neither.
std::optional<ISC_LONG> InterpretOwnMessage(char* buffer, const ISC_STATUS** cursor);

// The same for a buffer of `size` bytes: a message that does not fit is cut to its first
// size - 4 bytes and "..." (to size - 1 bytes when even "..." does not fit). With a size of 0
// nothing is written, the cursor stays and the result is 0.
std::optional<ISC_LONG> InterpretOwnMessage(char* buffer, std::size_t size,
                                            const ISC_STATUS** cursor);

// Replaces every text that the status vector `status` (20 words) points at, up to its end
// word, with a copy that the bridge keeps for the life of the process, once each; codes,
// numbers and the vector's layout stay as they were. For a vector that the client library
// filled on a thread that ends before the vector is read: the library may keep its texts in
// buffers of the thread that made the call.
void KeepStatusTexts(ISC_STATUS* status);

}  // namespace bridge
