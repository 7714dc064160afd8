// Loads the client library, resolves its entry points in a fixed order and releases it.
#include "ibprocs/ibprocs.h"

#include <cstdint>
#include <cstring>

namespace ibprocs {

HMODULE ClientLibraryHandle = nullptr;

isc_attach_database_t isc_attach_database = nullptr;
isc_interprete_t isc_interprete = nullptr;
isc_free_t isc_free = nullptr;
isc_start_transaction_t isc_start_transaction = nullptr;
isc_start_multiple_t isc_start_multiple = nullptr;
isc_database_info_t isc_database_info = nullptr;
isc_dsql_execute_immediate_t isc_dsql_execute_immediate = nullptr;
isc_commit_transaction_t isc_commit_transaction = nullptr;
isc_rollback_transaction_t isc_rollback_transaction = nullptr;
isc_detach_database_t isc_detach_database = nullptr;
isc_dsql_execute_t isc_dsql_execute = nullptr;
isc_dsql_allocate_statement_t isc_dsql_allocate_statement = nullptr;
isc_dsql_prepare_t isc_dsql_prepare = nullptr;
isc_dsql_set_cursor_name_t isc_dsql_set_cursor_name = nullptr;
isc_dsql_describe_t isc_dsql_describe = nullptr;
isc_dsql_describe_bind_t isc_dsql_describe_bind = nullptr;
isc_dsql_fetch_t isc_dsql_fetch = nullptr;
isc_dsql_free_statement_t isc_dsql_free_statement = nullptr;
isc_dsql_sql_info_t isc_dsql_sql_info = nullptr;
isc_decode_date_t isc_decode_date = nullptr;
isc_encode_date_t isc_encode_date = nullptr;
isc_open_blob_t isc_open_blob = nullptr;
isc_open_blob2_t isc_open_blob2 = nullptr;
isc_get_segment_t isc_get_segment = nullptr;
isc_close_blob_t isc_close_blob = nullptr;
isc_blob_info_t isc_blob_info = nullptr;

// Row 10's message names the entry point with one letter more; users and scripts may match
// on that text, so it stays as the library's users have always seen it.
const std::array<EntryPoint, 26> EntryPoints = {{
    {"isc_attach_database", "Failed to lookup isc_attach_database", &isc_attach_database},
    {"isc_interprete", "Failed to lookup isc_interprete", &isc_interprete},
    {"isc_free", "Failed to lookup isc_free", &isc_free},
    {"isc_start_transaction", "Failed to lookup isc_start_transaction", &isc_start_transaction},
    {"isc_start_multiple", "Failed to lookup isc_start_multiple", &isc_start_multiple},
    {"isc_database_info", "Failed to lookup isc_database_info", &isc_database_info},
    {"isc_dsql_execute_immediate", "Failed to lookup isc_dsql_execute_immediate",
     &isc_dsql_execute_immediate},
    {"isc_commit_transaction", "Failed to lookup isc_commit_transaction", &isc_commit_transaction},
    {"isc_rollback_transaction", "Failed to lookup isc_rollback_transaction",
     &isc_rollback_transaction},
    {"isc_detach_database", "Failed to lookup isc_detache_database", &isc_detach_database},
    {"isc_dsql_execute", "Failed to lookup isc_dsql_execute", &isc_dsql_execute},
    {"isc_dsql_allocate_statement", "Failed to lookup isc_dsql_allocate_statement",
     &isc_dsql_allocate_statement},
    {"isc_dsql_prepare", "Failed to lookup isc_dsql_prepare", &isc_dsql_prepare},
    {"isc_dsql_set_cursor_name", "Failed to lookup isc_dsql_set_cursor_name",
     &isc_dsql_set_cursor_name},
    {"isc_dsql_describe", "Failed to lookup isc_dsql_describe", &isc_dsql_describe},
    {"isc_dsql_describe_bind", "Failed to lookup isc_dsql_describe_bind", &isc_dsql_describe_bind},
    {"isc_dsql_fetch", "Failed to lookup isc_dsql_fetch", &isc_dsql_fetch},
    {"isc_dsql_free_statement", "Failed to lookup isc_dsql_free_statement",
     &isc_dsql_free_statement},
    {"isc_dsql_sql_info", "Failed to lookup isc_dsql_sql_info", &isc_dsql_sql_info},
    {"isc_decode_date", "Failed to lookup isc_decode_date", &isc_decode_date},
    {"isc_encode_date", "Failed to lookup isc_encode_date", &isc_encode_date},
    {"isc_open_blob", "Failed to lookup isc_open_blob", &isc_open_blob},
    {"isc_open_blob2", "Failed to lookup isc_open_blob2", &isc_open_blob2},
    {"isc_get_segment", "Failed to lookup isc_get_segment", &isc_get_segment},
    {"isc_close_blob", "Failed to lookup isc_close_blob", &isc_close_blob},
    {"isc_blob_info", "Failed to lookup isc_blob_info", &isc_blob_info},
}};

// Every entry-point variable is a plain function pointer of the same size as FARPROC, so the
// address is copied into it byte for byte.
static_assert(sizeof(FARPROC) == sizeof(isc_attach_database_t));

void LoadClientLibrary() {
  ClientLibraryHandle = LoadLibraryA("gds32.dll");
  // Values below 32 are the error codes of 16-bit Windows loaders, never a module.
  if (reinterpret_cast<std::uintptr_t>(ClientLibraryHandle) < 32) {
    throw EIBDLLLoadError("Unable to load gds32.dll");
  }
  for (const EntryPoint& entry : EntryPoints) {
    const FARPROC address = GetProcAddress(ClientLibraryHandle, entry.Name);
    std::memcpy(entry.Variable, &address, sizeof address);
    if (address == nullptr) {
      throw EIBDLLLoadError(entry.MissingMessage);
    }
  }
}

void FreeClientLibrary() noexcept { FreeLibrary(ClientLibraryHandle); }

}  // namespace ibprocs
