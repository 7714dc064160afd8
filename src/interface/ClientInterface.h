// The InterBase client interface as this program uses it: types, layouts, constants, signatures.
//
// These declarations are written for this program from the published C interface; they are
// shared with the client-library stand-ins and the bridge so that both sides agree on every
// signature and layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CallingConvention.h"

extern "C" {

// A status word is as wide as a pointer: 32 bits on 32-bit Windows, 64 bits on x86_64.
using ISC_STATUS = std::intptr_t;
using ISC_LONG = std::int32_t;
using ISC_USHORT = unsigned short;
using ISC_UCHAR = unsigned char;
using ISC_SCHAR = char;

// Every handle the library issues is a 32-bit value on every platform; 0 means "no handle".
using isc_db_handle = std::uint32_t;
using isc_tr_handle = std::uint32_t;
using isc_stmt_handle = std::uint32_t;
using isc_blob_handle = std::uint32_t;

// Opaque to this program: passed through, never built or read.
struct XSQLDA;
struct ISC_QUAD;

// One transaction block as isc_start_multiple reads it, in natural C layout.
struct TTransactionBlock {
  isc_db_handle* DatabaseHandleAddress;
  std::int32_t ParameterLength;
  const char* Parameters;
};

}  // extern "C"

inline constexpr int StatusVectorLength = 20;
using StatusVector = ISC_STATUS[StatusVectorLength];

// Constants of the published interface that the program writes into buffers.
inline constexpr unsigned char isc_dpb_version1 = 1;
inline constexpr unsigned char isc_dpb_user_name = 28;
inline constexpr unsigned char isc_dpb_password = 29;
inline constexpr unsigned char isc_dpb_connect_timeout = 57;
// Configuration text ("AuthClient=Legacy_Auth") that overrides the client's firebird.conf for one
// attach.
inline constexpr unsigned char isc_dpb_config = 87;
inline constexpr unsigned char isc_info_end = 1;
inline constexpr unsigned char isc_info_truncated = 2;
inline constexpr unsigned char isc_info_error = 3;
inline constexpr unsigned char isc_info_db_id = 4;
inline constexpr unsigned char isc_info_implementation = 11;
inline constexpr unsigned char isc_info_version = 12;
inline constexpr unsigned char isc_info_page_size = 14;
inline constexpr unsigned char isc_info_ods_version = 32;
inline constexpr unsigned char isc_info_ods_minor_version = 33;
inline constexpr unsigned char isc_info_db_sql_dialect = 62;
inline constexpr unsigned char isc_info_firebird_version = 103;
inline constexpr unsigned char isc_info_att_charset = 101;  // the attachment's character set id
inline constexpr unsigned char isc_info_creation_date = 111;
// The connection's flags: fb_info_conn_compressed and fb_info_conn_encrypted.
inline constexpr unsigned char fb_info_conn_flags = 132;
inline constexpr unsigned fb_info_conn_compressed = 1;
inline constexpr unsigned fb_info_conn_encrypted = 2;
// Items that Firebird 4.0 added; an older engine or server answers each with isc_info_error.
inline constexpr unsigned char fb_info_ses_idle_timeout_run = 131;   // seconds, in effect
inline constexpr unsigned char fb_info_statement_timeout_db = 135;   // seconds
inline constexpr unsigned char fb_info_statement_timeout_att = 136;  // milliseconds
inline constexpr unsigned char fb_info_protocol_version = 137;       // 0 embedded
inline constexpr unsigned char fb_info_wire_crypt = 140;             // the plugin's name
inline constexpr unsigned char fb_info_replica_mode = 146;  // 0 none, 1 read-only, 2 read-write

// The argument tags of a status vector that the program reads or writes. A tag is followed by
// one word, but for isc_arg_cstring, which is followed by a length and a pointer.
inline constexpr ISC_STATUS isc_arg_end = 0;
inline constexpr ISC_STATUS isc_arg_gds = 1;
inline constexpr ISC_STATUS isc_arg_string = 2;
inline constexpr ISC_STATUS isc_arg_cstring = 3;
inline constexpr ISC_STATUS isc_arg_interpreted = 5;
inline constexpr ISC_STATUS isc_arg_sql_state = 19;  // the highest tag of the interface

// The option of fb_cancel_operation that aborts the attachment's connection, which frees a
// call blocked on it.
inline constexpr ISC_USHORT fb_cancel_abort = 4;

// On the 32-bit target the layouts are fixed by the interface: any drift is a build error.
static_assert(sizeof(void*) != 4 || sizeof(StatusVector) == 80, "20 status words of 4 bytes");
static_assert(sizeof(void*) != 4 || sizeof(TTransactionBlock) == 12, "12-byte transaction block");
static_assert(sizeof(StatusVector) == StatusVectorLength * sizeof(void*),
              "a status word is as wide as a pointer");
static_assert(sizeof(isc_db_handle) == 4 && sizeof(isc_tr_handle) == 4, "32-bit handles");

// The pointer types of the 26 entry points, name##_t (isc_attach_database_t, ...), from their
// rows in EntryPoints.def, in the loader's lookup order.
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  using name##_t = result(IBAPI_CALL*) parameters;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  using name##_t = result(IBAPI_CALL_VARIADIC*) parameters;
#include "interface/EntryPoints.def"

// How many entry points the list has: the loader's table, and every count of them shown.
inline constexpr std::size_t EntryPointCount = 0
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) +1
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) +1
#include "interface/EntryPoints.def"
    ;

// The pointer types of the optional Firebird calls (fb_interpret_t, ...), from OptionalCalls.def.
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  using name##_t = result(IBAPI_CALL*) parameters;
#include "interface/OptionalCalls.def"
