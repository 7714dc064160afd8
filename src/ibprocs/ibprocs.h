// Binds the program to the client library "gds32.dll" at run time: its handle, its 26 entry
// points and the exceptions of a failed load.
#pragma once

#include <array>

#include "ibprocs/ClientInterface.h"
#include "platform/DynamicLoading.h"
#include "sysutils/Exception.h"

namespace ibprocs {

// Base class of the client-library errors; never raised itself.
class EIBError : public Exception {
 public:
  using Exception::Exception;
};

// Raised for every failure of LoadClientLibrary.
class EIBDLLLoadError : public EIBError {
 public:
  using EIBError::EIBError;
};

// What the operating system's loader returned from the latest load; 0 until then.
extern HMODULE ClientLibraryHandle;

// The entry points, null until a load has found them. Every call into the library goes
// through these variables; nothing links to the library itself.
extern isc_attach_database_t isc_attach_database;
extern isc_interprete_t isc_interprete;
extern isc_free_t isc_free;
extern isc_start_transaction_t isc_start_transaction;
extern isc_start_multiple_t isc_start_multiple;
extern isc_database_info_t isc_database_info;
extern isc_dsql_execute_immediate_t isc_dsql_execute_immediate;
extern isc_commit_transaction_t isc_commit_transaction;
extern isc_rollback_transaction_t isc_rollback_transaction;
extern isc_detach_database_t isc_detach_database;
extern isc_dsql_execute_t isc_dsql_execute;
extern isc_dsql_allocate_statement_t isc_dsql_allocate_statement;
extern isc_dsql_prepare_t isc_dsql_prepare;
extern isc_dsql_set_cursor_name_t isc_dsql_set_cursor_name;
extern isc_dsql_describe_t isc_dsql_describe;
extern isc_dsql_describe_bind_t isc_dsql_describe_bind;
extern isc_dsql_fetch_t isc_dsql_fetch;
extern isc_dsql_free_statement_t isc_dsql_free_statement;
extern isc_dsql_sql_info_t isc_dsql_sql_info;
extern isc_decode_date_t isc_decode_date;
extern isc_encode_date_t isc_encode_date;
extern isc_open_blob_t isc_open_blob;
extern isc_open_blob2_t isc_open_blob2;
extern isc_get_segment_t isc_get_segment;
extern isc_close_blob_t isc_close_blob;
extern isc_blob_info_t isc_blob_info;

// One entry point of the lookup: the exported name, the message raised when it is missing,
// and the variable that receives its address.
struct EntryPoint {
  const char* Name;
  const char* MissingMessage;
  void* Variable;
};

// The 26 entry points in lookup order.
extern const std::array<EntryPoint, 26> EntryPoints;

// Loads "gds32.dll" by its bare name and looks up all 26 entry points in table order. Every
// call loads the library again, so the operating system counts one more load each time.
// Raises EIBDLLLoadError with "Unable to load gds32.dll" when the library cannot be loaded,
// touching no entry point, or with the row's message at the first name that is missing: the
// earlier rows then hold their new addresses, that row is null, the later rows are unchanged,
// and the library stays loaded. ClientLibraryHandle always holds what the loader returned.
void LoadClientLibrary();

// Hands ClientLibraryHandle to the operating system for one release, whatever it holds (0
// releases nothing), and ignores the result. Clears no variable; raises nothing.
void FreeClientLibrary() noexcept;

}  // namespace ibprocs
