// The client library's error codes that the diagnosis reads, each with what it was measured
// to mean with Firebird 3.
#pragma once

#include <cstdint>

namespace check::diagnosis::code {

inline constexpr std::int64_t NotValidDatabase = 335544323;  // "file ... is not a valid database"
inline constexpr std::int64_t BugCheck = 335544333;          // internal consistency check
inline constexpr std::int64_t IoError = 335544344;           // "I/O error during ... operation"
inline constexpr std::int64_t SystemRequest = 335544373;     // "operating system directive ..."
inline constexpr std::int64_t Unavailable = 335544375;       // "unavailable database"
inline constexpr std::int64_t BadOds = 335544379;            // unsupported on-disk structure
inline constexpr std::int64_t FileShort = 335544382;         // "File size is less than expected"
inline constexpr std::int64_t ConnectRejected = 335544421;   // "connection rejected by remote ..."
inline constexpr std::int64_t LoginRejected = 335544472;     // user name and password not defined
inline constexpr std::int64_t LocateHost = 335544704;        // "Failed to locate host machine."
inline constexpr std::int64_t HostNotFound = 335544706;     // "... not found in the hosts file ..."
inline constexpr std::int64_t NetworkError = 335544721;     // "Unable to complete network request"
inline constexpr std::int64_t NetConnect = 335544722;       // "Failed to establish a connection."
inline constexpr std::int64_t OpenError = 335544734;        // "Error while trying to open file"
inline constexpr std::int64_t ConnectionReset = 335544726;  // "Error reading data from ..."
inline constexpr std::int64_t WireCryptIncompatible = 335545064;  // incompatible encryption
inline constexpr std::int64_t WireCryptRequired = 335545065;  // unencrypted, encryption required
inline constexpr std::int64_t LoginError = 335545106;  // "Error occurred during login": no plugin
inline constexpr std::int64_t EngineInstance = 335545107;  // opened with another engine instance

}  // namespace check::diagnosis::code
