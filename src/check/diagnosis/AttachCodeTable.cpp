// The attach codes' table: the cause for each, or what to look at on the server.
#include "check/diagnosis/AttachCodeTable.h"

#include <array>

namespace check::diagnosis {

namespace {

namespace cc = client_codes;

constexpr std::array<AttachCodeRow, client_codes::AttachPathCodes.size()> Rows = {{
    {cc::isc_bad_db_format, "isc_bad_db_format", "is not a valid database", "not_a_database",
     nullptr},
    {cc::isc_bad_db_handle, "isc_bad_db_handle", "invalid database handle", nullptr,
     "nothing: the caller passed a handle that was not 0; a fault of the calling program"},
    {cc::isc_bad_dpb_content, "isc_bad_dpb_content", "bad parameters on attach", nullptr,
     "the server's version against the client's: an older server refuses an item it does not "
     "know; the server's firebird.log names it"},
    {cc::isc_bad_dpb_form, "isc_bad_dpb_form", "unrecognized database parameter block", nullptr,
     "the same: the server's version, and its firebird.log"},
    {cc::isc_bug_check, "isc_bug_check", "consistency check", nullptr,
     "the server's firebird.log for the check's number, then gfix -v -full on the database"},
    {cc::isc_db_corrupt, "isc_db_corrupt", "appears corrupt", nullptr,
     "gfix -v -full on the database as the server's account; restore from a backup"},
    {cc::isc_io_error, "isc_io_error", "I/O error during", "database_missing", nullptr},
    {cc::isc_sys_request, "isc_sys_request", "operating system directive", "lock_folder", nullptr},
    {cc::isc_unavailable, "isc_unavailable", "unavailable database", "provider_missing", nullptr},
    {cc::isc_wrong_ods, "isc_wrong_ods", "unsupported on-disk structure", "ods_unsupported",
     nullptr},
    {cc::isc_random, "isc_random", "", "bridge_failure", nullptr},
    {cc::isc_connect_reject, "isc_connect_reject", "connection rejected by remote interface",
     "not_firebird", nullptr},
    {cc::isc_login, "isc_login", "user name and password are not defined", "login_rejected",
     nullptr},
    {cc::isc_shutdown, "isc_shutdown", "shutdown", "database_shutdown", nullptr},
    {cc::isc_psw_attach, "isc_psw_attach", "cannot attach to password database",
     "login_check_failed", nullptr},
    {cc::isc_net_lookup_err, "isc_net_lookup_err", "Failed to locate host machine", "host_unknown",
     nullptr},
    {cc::isc_service_unknown, "isc_service_unknown", "Undefined service", "service_unknown",
     nullptr},
    {cc::isc_host_unknown, "isc_host_unknown", "not found in the hosts file", "host_unknown",
     nullptr},
    {cc::isc_network_error, "isc_network_error", "Unable to complete network request",
     "no_listener", nullptr},
    {cc::isc_net_connect_err, "isc_net_connect_err", "Failed to establish a connection",
     "no_listener", nullptr},
    {cc::isc_net_read_err, "isc_net_read_err", "Error reading data from the connection",
     "server_not_answering", nullptr},
    {cc::isc_net_write_err, "isc_net_write_err", "Error writing data to the connection",
     "server_not_answering", nullptr},
    {cc::isc_io_open_err, "isc_io_open_err", "Error while trying to open file", "database_missing",
     nullptr},
    {cc::isc_lost_db_connection, "isc_lost_db_connection", "connection lost to database",
     "server_not_answering", nullptr},
    {cc::isc_max_att_exceeded, "isc_max_att_exceeded", "Maximum user count exceeded", nullptr,
     "the server's attachments (MON$ATTACHMENTS) against its limit; close those left open"},
    {cc::isc_cancelled, "isc_cancelled", "operation was cancelled", nullptr,
     "nothing on the server: the call was cancelled on this side, by the checker's time bound"},
    {cc::isc_missing_data_structures, "isc_missing_data_structures", "Install incomplete",
     "no_users_for_plugin", nullptr},
    {cc::isc_wirecrypt_incompatible, "isc_wirecrypt_incompatible",
     "Incompatible wire encryption levels", "wire_crypt_mismatch", nullptr},
    {cc::isc_miss_wirecrypt, "isc_miss_wirecrypt", "wire encryption is required",
     "legacy_auth_without_encryption", nullptr},
    {cc::isc_login_error, "isc_login_error", "Error occurred during login", "auth_plugin_mismatch",
     nullptr},
    {cc::isc_already_opened, "isc_already_opened", "Database already opened with engine instance",
     "database_in_use", nullptr},
    {cc::isc_conf_access_denied, "isc_conf_access_denied", "is not allowed by server configuration",
     "database_access_denied", nullptr},
    {cc::isc_map_load, "isc_map_load", "failed when loading mapping cache", nullptr,
     "nothing of its own: it follows the code before it in the same answer; alone, the server's "
     "firebird.log and its security database's mapping (RDB$AUTH_MAPPING)"},
}};

}  // namespace

std::span<const AttachCodeRow> AttachCodeTable() { return Rows; }

}  // namespace check::diagnosis
