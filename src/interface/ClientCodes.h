// The client interface's status codes that this code base writes or reads, under Firebird's
// own names, each with the message it stands for.
//
// One list for the checker, its diagnosis, the stand-in, the bridge and the tests, so that a
// code is written as a number once. The names and numbers are the public ones of Firebird's
// error table; what each meant in a run against Firebird 3 is noted where it was measured.
#pragma once

#include <array>
#include <cstdint>

namespace client_codes {

// A code as the checker keeps it: wide enough for a status word on every platform.
using Code = std::int64_t;

inline constexpr Code isc_bad_db_format = 335544323;  // "file @1 is not a valid database"
inline constexpr Code isc_bad_db_handle = 335544324;  // "invalid database handle"
inline constexpr Code isc_bug_check = 335544333;      // "internal ... consistency check (@1)"
inline constexpr Code isc_io_error = 335544344;       // "I/O error during "@1" operation ..."
inline constexpr Code isc_lock_conflict = 335544345;  // "lock conflict on no wait transaction"
inline constexpr Code isc_sys_request = 335544373;    // "operating system directive @1 failed"
inline constexpr Code isc_unavailable = 335544375;    // "unavailable database"
inline constexpr Code isc_wrong_ods = 335544379;      // "unsupported on-disk structure ..."
// "@1": a free text. The engine writes it for a file shorter than it expects, and the bridge
// for every failure of its own, so the code alone says nothing about the file.
inline constexpr Code isc_random = 335544382;
inline constexpr Code isc_connect_reject = 335544421;   // "connection rejected by remote ..."
inline constexpr Code isc_login = 335544472;            // user name and password not defined
inline constexpr Code isc_net_lookup_err = 335544704;   // "Failed to locate host machine."
inline constexpr Code isc_host_unknown = 335544706;     // "... not found in the hosts file ..."
inline constexpr Code isc_network_error = 335544721;    // "Unable to complete network request"
inline constexpr Code isc_net_connect_err = 335544722;  // "Failed to establish a connection."
inline constexpr Code isc_net_read_err = 335544726;     // "Error reading data from the ..."
inline constexpr Code isc_io_open_err = 335544734;      // "Error while trying to open file"
inline constexpr Code isc_cancelled = 335544794;        // "operation was cancelled"
inline constexpr Code isc_wirecrypt_incompatible = 335545064;  // incompatible encryption levels
inline constexpr Code isc_miss_wirecrypt = 335545065;  // unencrypted, but encryption required
inline constexpr Code isc_login_error = 335545106;     // "Error occurred during login"
inline constexpr Code isc_already_opened = 335545107;  // opened with another engine instance

inline constexpr Code isc_bad_dpb_content = 335544325;  // "bad parameters on attach ..."
inline constexpr Code isc_bad_dpb_form = 335544326;     // "unrecognized database parameter block"
inline constexpr Code isc_db_corrupt = 335544335;       // "database file appears corrupt (@1)"
inline constexpr Code isc_shutdown = 335544528;         // "database @1 shutdown"
inline constexpr Code isc_psw_attach = 335544653;       // "cannot attach to password database"
inline constexpr Code isc_service_unknown = 335544705;  // "Undefined service @1/@2."
inline constexpr Code isc_net_write_err = 335544727;    // "Error writing data to the ..."
inline constexpr Code isc_lost_db_connection = 335544741;  // "connection lost to database"
inline constexpr Code isc_max_att_exceeded = 335544744;    // "Maximum user count exceeded. ..."
inline constexpr Code isc_missing_data_structures = 335545029;  // "Install incomplete, ..."
// "Use of @1 at location @2 is not allowed by server configuration": the server's
// DatabaseAccess refuses the path (measured after a path outside Restrict's folders).
inline constexpr Code isc_conf_access_denied = 335544831;
// "@1 failed when loading mapping cache": follows isc_conf_access_denied in the same answer.
inline constexpr Code isc_map_load = 335545081;

// The codes that an attach can end with, from the client library or a Firebird 3.0 or 4.0
// server: the diagnosis accounts for each (diagnosis/AttachCodeTable.h).
inline constexpr std::array<Code, 33> AttachPathCodes = {isc_bad_db_format,
                                                         isc_bad_db_handle,
                                                         isc_bad_dpb_content,
                                                         isc_bad_dpb_form,
                                                         isc_bug_check,
                                                         isc_db_corrupt,
                                                         isc_io_error,
                                                         isc_sys_request,
                                                         isc_unavailable,
                                                         isc_wrong_ods,
                                                         isc_random,
                                                         isc_connect_reject,
                                                         isc_login,
                                                         isc_shutdown,
                                                         isc_psw_attach,
                                                         isc_net_lookup_err,
                                                         isc_service_unknown,
                                                         isc_host_unknown,
                                                         isc_network_error,
                                                         isc_net_connect_err,
                                                         isc_net_read_err,
                                                         isc_net_write_err,
                                                         isc_io_open_err,
                                                         isc_lost_db_connection,
                                                         isc_max_att_exceeded,
                                                         isc_cancelled,
                                                         isc_missing_data_structures,
                                                         isc_wirecrypt_incompatible,
                                                         isc_miss_wirecrypt,
                                                         isc_login_error,
                                                         isc_already_opened,
                                                         isc_conf_access_denied,
                                                         isc_map_load};

// The codes of a refused attach that tell that no server or engine answered it: the network
// did not get through, nothing on the port spoke Firebird, the connection broke, or there was
// nothing there to open the database. The checker's --alive rule and the diagnosis's choice to
// look at the network both read this one list.
inline constexpr std::array<Code, 7> NoServerAnswered = {
    isc_network_error, isc_net_connect_err, isc_net_lookup_err, isc_host_unknown,
    isc_net_read_err,  isc_connect_reject,  isc_unavailable};

// Whether `code` is one of NoServerAnswered.
constexpr bool IsNoServerAnswered(Code code) {
  for (const Code listed : NoServerAnswered) {
    if (listed == code) {
      return true;
    }
  }
  return false;
}

}  // namespace client_codes
