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
inline constexpr unsigned char isc_info_db_id = 4;
inline constexpr unsigned char isc_info_version = 12;

// On the 32-bit target the layouts are fixed by the interface: any drift is a build error.
static_assert(sizeof(void*) != 4 || sizeof(StatusVector) == 80, "20 status words of 4 bytes");
static_assert(sizeof(void*) != 4 || sizeof(TTransactionBlock) == 12, "12-byte transaction block");
static_assert(sizeof(StatusVector) == StatusVectorLength * sizeof(void*),
              "a status word is as wide as a pointer");
static_assert(sizeof(isc_db_handle) == 4 && sizeof(isc_tr_handle) == 4, "32-bit handles");

// The signatures of the 26 entry points, in the loader's lookup order.
using isc_attach_database_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, short, const ISC_SCHAR*,
                                                      isc_db_handle*, short, const ISC_SCHAR*);
using isc_interprete_t = ISC_LONG(IBAPI_CALL*)(ISC_SCHAR*, const ISC_STATUS**);
using isc_free_t = ISC_LONG(IBAPI_CALL*)(ISC_SCHAR*);
using isc_start_transaction_t = ISC_STATUS(IBAPI_CALL_VARIADIC*)(ISC_STATUS*, isc_tr_handle*, short,
                                                                 ...);
using isc_start_multiple_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_tr_handle*, short, void*);
using isc_database_info_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_db_handle*, short,
                                                    const ISC_SCHAR*, short, ISC_SCHAR*);
using isc_dsql_execute_immediate_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_db_handle*,
                                                             isc_tr_handle*, unsigned short,
                                                             const ISC_SCHAR*, unsigned short,
                                                             const XSQLDA*);
using isc_commit_transaction_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_tr_handle*);
using isc_rollback_transaction_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_tr_handle*);
using isc_detach_database_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_db_handle*);
using isc_dsql_execute_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*,
                                                   unsigned short, const XSQLDA*);
using isc_dsql_allocate_statement_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_db_handle*,
                                                              isc_stmt_handle*);
using isc_dsql_prepare_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*,
                                                   unsigned short, const ISC_SCHAR*, unsigned short,
                                                   XSQLDA*);
using isc_dsql_set_cursor_name_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_stmt_handle*,
                                                           const ISC_SCHAR*, unsigned short);
using isc_dsql_describe_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_stmt_handle*, unsigned short,
                                                    XSQLDA*);
using isc_dsql_describe_bind_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_stmt_handle*,
                                                         unsigned short, XSQLDA*);
using isc_dsql_fetch_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_stmt_handle*, unsigned short,
                                                 const XSQLDA*);
using isc_dsql_free_statement_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_stmt_handle*,
                                                          unsigned short);
using isc_dsql_sql_info_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_stmt_handle*, short,
                                                    const ISC_SCHAR*, short, ISC_SCHAR*);
using isc_decode_date_t = void(IBAPI_CALL*)(const ISC_QUAD*, void*);
using isc_encode_date_t = void(IBAPI_CALL*)(const void*, ISC_QUAD*);
using isc_open_blob_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*,
                                                isc_blob_handle*, ISC_QUAD*);
using isc_open_blob2_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*,
                                                 isc_blob_handle*, ISC_QUAD*, ISC_USHORT,
                                                 const ISC_UCHAR*);
using isc_get_segment_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_blob_handle*, unsigned short*,
                                                  unsigned short, ISC_SCHAR*);
using isc_close_blob_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_blob_handle*);
using isc_blob_info_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_blob_handle*, short,
                                                const ISC_SCHAR*, short, ISC_SCHAR*);
