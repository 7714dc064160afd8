// The bridge gds32.dll: the 26 entry points of the client interface, each forwarded to the
// Firebird client library, with drive-letter names mapped and messages kept to 255 bytes.
//
// The first call that needs the client library reads gds32.conf beside the bridge, points the
// engine's lock files at a per-user folder unless FIREBIRD_LOCK is set, and loads the library.
// Until that succeeds, every such call fails with the bridge's own status vector saying why,
// and the next call tries again; once it succeeds, the settings and the library stay for the
// life of the process. Nothing the library answers is changed on its way back.
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "BridgeSettings.h"
#include "ClientInterface.h"
#include "Host.h"
#include "OwnStatus.h"

namespace bridge {

namespace {

// Firebird's formatter that takes the buffer's size.
using fb_interpret_t = ISC_LONG(IBAPI_CALL*)(ISC_SCHAR*, unsigned int, const ISC_STATUS**);

// The loaded client library with the settings it was loaded under.
struct Client {
  std::string Folder;
  Settings Configured;
  isc_attach_database_t attach_database;
  isc_interprete_t interprete;
  isc_free_t free;
  isc_start_transaction_t start_transaction;
  isc_start_multiple_t start_multiple;
  isc_database_info_t database_info;
  isc_dsql_execute_immediate_t dsql_execute_immediate;
  isc_commit_transaction_t commit_transaction;
  isc_rollback_transaction_t rollback_transaction;
  isc_detach_database_t detach_database;
  isc_dsql_execute_t dsql_execute;
  isc_dsql_allocate_statement_t dsql_allocate_statement;
  isc_dsql_prepare_t dsql_prepare;
  isc_dsql_set_cursor_name_t dsql_set_cursor_name;
  isc_dsql_describe_t dsql_describe;
  isc_dsql_describe_bind_t dsql_describe_bind;
  isc_dsql_fetch_t dsql_fetch;
  isc_dsql_free_statement_t dsql_free_statement;
  isc_dsql_sql_info_t dsql_sql_info;
  isc_decode_date_t decode_date;
  isc_encode_date_t encode_date;
  isc_open_blob_t open_blob;
  isc_open_blob2_t open_blob2;
  isc_get_segment_t get_segment;
  isc_close_blob_t close_blob;
  isc_blob_info_t blob_info;
  fb_interpret_t interpret;
};

// One name that the client library must export, and where its address goes.
struct Binding {
  const char* Name;
  void* Slot;
};

std::vector<Binding> Bindings(Client& c) {
  return {
      {"isc_attach_database", &c.attach_database},
      {"isc_interprete", &c.interprete},
      {"isc_free", &c.free},
      {"isc_start_transaction", &c.start_transaction},
      {"isc_start_multiple", &c.start_multiple},
      {"isc_database_info", &c.database_info},
      {"isc_dsql_execute_immediate", &c.dsql_execute_immediate},
      {"isc_commit_transaction", &c.commit_transaction},
      {"isc_rollback_transaction", &c.rollback_transaction},
      {"isc_detach_database", &c.detach_database},
      {"isc_dsql_execute", &c.dsql_execute},
      {"isc_dsql_allocate_statement", &c.dsql_allocate_statement},
      {"isc_dsql_prepare", &c.dsql_prepare},
      {"isc_dsql_set_cursor_name", &c.dsql_set_cursor_name},
      {"isc_dsql_describe", &c.dsql_describe},
      {"isc_dsql_describe_bind", &c.dsql_describe_bind},
      {"isc_dsql_fetch", &c.dsql_fetch},
      {"isc_dsql_free_statement", &c.dsql_free_statement},
      {"isc_dsql_sql_info", &c.dsql_sql_info},
      {"isc_decode_date", &c.decode_date},
      {"isc_encode_date", &c.encode_date},
      {"isc_open_blob", &c.open_blob},
      {"isc_open_blob2", &c.open_blob2},
      {"isc_get_segment", &c.get_segment},
      {"isc_close_blob", &c.close_blob},
      {"isc_blob_info", &c.blob_info},
      {"fb_interpret", &c.interpret},
  };
}

const std::string Bridge = "The bridge gds32.dll";

using Messages = std::vector<std::string>;

// Points the engine's lock files at a per-user folder when FIREBIRD_LOCK is not set, so that
// the embedded engine never shares the system's temporary lock folder with other users.
void ChooseLockFolder() {
  const char* current = host::Environment("FIREBIRD_LOCK");
  if (current != nullptr && *current != '\0') {
    return;
  }
  const std::string home = host::HomeFolder();
  const std::string folder =
      DefaultLockFolder(host::Environment("XDG_RUNTIME_DIR"), host::Environment("XDG_CACHE_HOME"),
                        home.empty() ? nullptr : home.c_str());
  if (folder.empty()) {
    return;
  }
  // When the folder cannot be made, the engine's own error names it at the attach.
  host::MakeFolders(folder);
  host::SetEnvironmentDefault("FIREBIRD_LOCK", folder);
}

// Reads the settings and loads the client library: a ready client, or why not.
std::variant<std::unique_ptr<Client>, Messages> Start() {
  const std::string ownPath = host::OwnPath();
  const auto slash = ownPath.rfind('/');
  if (slash == std::string::npos) {
    return Messages{Bridge +
                    " could not find the folder it was loaded from, where its settings "
                    "file gds32.conf would be."};
  }
  auto client = std::make_unique<Client>();
  client->Folder = slash == 0 ? "/" : ownPath.substr(0, slash);
  const std::string settingsPath = client->Folder + "/" + std::string(SettingsFileName);

  const host::FileText file = host::ReadFile(settingsPath);
  if (file.Result == host::FileText::Outcome::Unreadable) {
    return Messages{Bridge + " could not read its settings file \"" + settingsPath + "\":",
                    file.Reason};
  }
  if (file.Result == host::FileText::Outcome::Read) {
    auto parsed = ParseSettings(file.Text);
    if (const auto* error = std::get_if<SettingsError>(&parsed)) {
      return Messages{Bridge + " found an error in its settings file \"" + settingsPath +
                          "\", on line " + std::to_string(error->Line) + ":",
                      error->Reason};
    }
    client->Configured = std::get<Settings>(std::move(parsed));
  }

  ChooseLockFolder();
  const std::string libraryPath = ClientLibraryPath(client->Configured, client->Folder);
  const host::LoadedLibrary library = host::LoadLibrary(libraryPath);
  if (library.Handle == nullptr) {
    const std::string hint =
        client->Configured.ClientLibrary.empty()
            ? "Install Debian's package libfbclient2, or name another client library in a "
              "\"client = <library>\" line of gds32.conf beside the bridge."
            : "The library is named by the \"client =\" line of \"" + settingsPath + "\".";
    return Messages{Bridge + " could not load the Firebird client library \"" + libraryPath + "\":",
                    library.Reason, hint};
  }
  for (const Binding& binding : Bindings(*client)) {
    void* address = host::FindSymbol(library.Handle, binding.Name);
    if (address == nullptr) {
      host::UnloadLibrary(library.Handle);
      return Messages{Bridge + " loaded \"" + libraryPath +
                      "\", but it is not a Firebird client library: it lacks the entry point " +
                      binding.Name + "."};
    }
    std::memcpy(binding.Slot, &address, sizeof address);
  }
  // The library stays loaded for the life of the process: its engine keeps threads and
  // attachments that must not lose their code.
  return client;
}

std::mutex StartMutex;
std::atomic<const Client*> ReadyClient{nullptr};

// The client library, started at the first call that needs it; null when it cannot be, with
// the reason in `status` (when not null).
const Client* Connect(ISC_STATUS* status) {
  if (const Client* ready = ReadyClient.load(std::memory_order_acquire)) {
    return ready;
  }
  const std::lock_guard<std::mutex> lock(StartMutex);
  if (const Client* ready = ReadyClient.load(std::memory_order_acquire)) {
    return ready;
  }
  try {
    auto started = Start();
    if (auto* messages = std::get_if<Messages>(&started)) {
      ReportOwnFailure(status, *messages);
      return nullptr;
    }
    const Client* client = std::get<std::unique_ptr<Client>>(started).release();
    ReadyClient.store(client, std::memory_order_release);
    return client;
  } catch (const std::exception& error) {
    ReportOwnFailure(status, {Bridge + " failed to start: " + error.what()});
    return nullptr;
  }
}

// Forwards a call that takes a status vector first, once the client library is there.
template <typename Function, typename... Args>
ISC_STATUS Forward(Function Client::*entry, ISC_STATUS* status, Args... args) {
  const Client* client = Connect(status);
  if (client == nullptr) {
    return OwnFailureCode;
  }
  return (client->*entry)(status, args...);
}

ISC_STATUS Attach(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                  isc_db_handle* handle, short parameterLength, const ISC_SCHAR* parameters) {
  const Client* client = Connect(status);
  if (client == nullptr) {
    return OwnFailureCode;
  }
  // A negative length or a null name is the library's to refuse, in its own words.
  if (name == nullptr || nameLength < 0) {
    return client->attach_database(status, nameLength, name, handle, parameterLength, parameters);
  }
  const std::string_view given = nameLength > 0
                                     ? std::string_view(name, static_cast<std::size_t>(nameLength))
                                     : std::string_view(name);
  Mapping mapping;
  try {
    mapping = MapDatabaseName(given, client->Configured, client->Folder);
  } catch (const std::exception& error) {
    return ReportOwnFailure(status, {Bridge + " failed to map a database name: " + error.what()});
  }
  switch (mapping.Result) {
    case Mapping::Outcome::Unchanged:
      return client->attach_database(status, nameLength, name, handle, parameterLength, parameters);
    case Mapping::Outcome::Refused:
      return ReportOwnFailure(
          status, {Bridge + " could not map a drive-letter database name:", mapping.Text});
    case Mapping::Outcome::Mapped:
      break;
  }
  if (mapping.Text.size() > static_cast<std::size_t>(SHRT_MAX)) {
    return ReportOwnFailure(status,
                            {Bridge + " mapped the database name to one too long to pass on."});
  }
  return client->attach_database(status, static_cast<short>(mapping.Text.size()),
                                 mapping.Text.c_str(), handle, parameterLength, parameters);
}

}  // namespace

}  // namespace bridge

using bridge::Client;
using bridge::Forward;

extern "C" {

ISC_STATUS IBAPI_CALL isc_attach_database(ISC_STATUS* status, short nameLength,
                                          const ISC_SCHAR* name, isc_db_handle* handle,
                                          short parameterLength, const ISC_SCHAR* parameters) {
  return bridge::Attach(status, nameLength, name, handle, parameterLength, parameters);
}

// Formats one message into a buffer of 256 bytes, the size the caller relies on: the bridge's
// own messages itself, every other one with Firebird's size-taking formatter. With no message
// left, returns 0 and leaves the buffer and the cursor as they were.
ISC_LONG IBAPI_CALL isc_interprete(ISC_SCHAR* buffer, const ISC_STATUS** cursor) {
  if (const auto own = bridge::InterpretOwnMessage(buffer, cursor)) {
    return *own;
  }
  const Client* client = bridge::ReadyClient.load(std::memory_order_acquire);
  if (client == nullptr || buffer == nullptr || cursor == nullptr || *cursor == nullptr) {
    return 0;
  }
  return client->interpret(buffer, static_cast<unsigned int>(bridge::MessageBufferSize), cursor);
}

// Memory that the library handed out exists only once the library is loaded.
ISC_LONG IBAPI_CALL isc_free(ISC_SCHAR* block) {
  const Client* client = bridge::ReadyClient.load(std::memory_order_acquire);
  return client != nullptr ? client->free(block) : 0;
}

// Reads the (database handle address, parameter length, parameters) triples of the variable
// arguments into transaction blocks and starts them all with isc_start_multiple, which refuses
// a count below 1 in its own words.
ISC_STATUS IBAPI_CALL_VARIADIC isc_start_transaction(ISC_STATUS* status, isc_tr_handle* handle,
                                                     short count, ...) {
  std::vector<TTransactionBlock> blocks;
  va_list arguments;
  va_start(arguments, count);
  try {
    blocks.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  } catch (const std::exception&) {
    va_end(arguments);
    return bridge::ReportOwnFailure(status, {"The bridge gds32.dll ran out of memory."});
  }
  for (TTransactionBlock& block : blocks) {
    block.DatabaseHandleAddress = va_arg(arguments, isc_db_handle*);
    block.ParameterLength = va_arg(arguments, int);
    block.Parameters = va_arg(arguments, const char*);
  }
  va_end(arguments);
  return Forward(&Client::start_multiple, status, handle, count,
                 blocks.empty() ? nullptr : static_cast<void*>(blocks.data()));
}

ISC_STATUS IBAPI_CALL isc_start_multiple(ISC_STATUS* status, isc_tr_handle* handle, short count,
                                         void* blocks) {
  return Forward(&Client::start_multiple, status, handle, count, blocks);
}

ISC_STATUS IBAPI_CALL isc_database_info(ISC_STATUS* status, isc_db_handle* handle, short itemLength,
                                        const ISC_SCHAR* items, short bufferLength,
                                        ISC_SCHAR* buffer) {
  return Forward(&Client::database_info, status, handle, itemLength, items, bufferLength, buffer);
}

ISC_STATUS IBAPI_CALL isc_dsql_execute_immediate(ISC_STATUS* status, isc_db_handle* database,
                                                 isc_tr_handle* transaction, unsigned short length,
                                                 const ISC_SCHAR* statement, unsigned short dialect,
                                                 const XSQLDA* parameters) {
  return Forward(&Client::dsql_execute_immediate, status, database, transaction, length, statement,
                 dialect, parameters);
}

ISC_STATUS IBAPI_CALL isc_commit_transaction(ISC_STATUS* status, isc_tr_handle* handle) {
  return Forward(&Client::commit_transaction, status, handle);
}

ISC_STATUS IBAPI_CALL isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* handle) {
  return Forward(&Client::rollback_transaction, status, handle);
}

ISC_STATUS IBAPI_CALL isc_detach_database(ISC_STATUS* status, isc_db_handle* handle) {
  return Forward(&Client::detach_database, status, handle);
}

ISC_STATUS IBAPI_CALL isc_dsql_execute(ISC_STATUS* status, isc_tr_handle* transaction,
                                       isc_stmt_handle* statement, unsigned short dialect,
                                       const XSQLDA* parameters) {
  return Forward(&Client::dsql_execute, status, transaction, statement, dialect, parameters);
}

ISC_STATUS IBAPI_CALL isc_dsql_allocate_statement(ISC_STATUS* status, isc_db_handle* database,
                                                  isc_stmt_handle* statement) {
  return Forward(&Client::dsql_allocate_statement, status, database, statement);
}

ISC_STATUS IBAPI_CALL isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle* transaction,
                                       isc_stmt_handle* statement, unsigned short length,
                                       const ISC_SCHAR* text, unsigned short dialect,
                                       XSQLDA* columns) {
  return Forward(&Client::dsql_prepare, status, transaction, statement, length, text, dialect,
                 columns);
}

ISC_STATUS IBAPI_CALL isc_dsql_set_cursor_name(ISC_STATUS* status, isc_stmt_handle* statement,
                                               const ISC_SCHAR* name, unsigned short type) {
  return Forward(&Client::dsql_set_cursor_name, status, statement, name, type);
}

ISC_STATUS IBAPI_CALL isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle* statement,
                                        unsigned short dialect, XSQLDA* columns) {
  return Forward(&Client::dsql_describe, status, statement, dialect, columns);
}

ISC_STATUS IBAPI_CALL isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle* statement,
                                             unsigned short dialect, XSQLDA* parameters) {
  return Forward(&Client::dsql_describe_bind, status, statement, dialect, parameters);
}

ISC_STATUS IBAPI_CALL isc_dsql_fetch(ISC_STATUS* status, isc_stmt_handle* statement,
                                     unsigned short dialect, const XSQLDA* columns) {
  return Forward(&Client::dsql_fetch, status, statement, dialect, columns);
}

ISC_STATUS IBAPI_CALL isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* statement,
                                              unsigned short option) {
  return Forward(&Client::dsql_free_statement, status, statement, option);
}

ISC_STATUS IBAPI_CALL isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle* statement,
                                        short itemLength, const ISC_SCHAR* items,
                                        short bufferLength, ISC_SCHAR* buffer) {
  return Forward(&Client::dsql_sql_info, status, statement, itemLength, items, bufferLength,
                 buffer);
}

// The date conversions have no status vector: when the library cannot be loaded they leave
// their output as it was.
void IBAPI_CALL isc_decode_date(const ISC_QUAD* date, void* time) {
  if (const Client* client = bridge::Connect(nullptr)) {
    client->decode_date(date, time);
  }
}

void IBAPI_CALL isc_encode_date(const void* time, ISC_QUAD* date) {
  if (const Client* client = bridge::Connect(nullptr)) {
    client->encode_date(time, date);
  }
}

ISC_STATUS IBAPI_CALL isc_open_blob(ISC_STATUS* status, isc_db_handle* database,
                                    isc_tr_handle* transaction, isc_blob_handle* blob,
                                    ISC_QUAD* id) {
  return Forward(&Client::open_blob, status, database, transaction, blob, id);
}

ISC_STATUS IBAPI_CALL isc_open_blob2(ISC_STATUS* status, isc_db_handle* database,
                                     isc_tr_handle* transaction, isc_blob_handle* blob,
                                     ISC_QUAD* id, ISC_USHORT parameterLength,
                                     const ISC_UCHAR* parameters) {
  return Forward(&Client::open_blob2, status, database, transaction, blob, id, parameterLength,
                 parameters);
}

ISC_STATUS IBAPI_CALL isc_get_segment(ISC_STATUS* status, isc_blob_handle* blob,
                                      unsigned short* actualLength, unsigned short bufferLength,
                                      ISC_SCHAR* buffer) {
  return Forward(&Client::get_segment, status, blob, actualLength, bufferLength, buffer);
}

ISC_STATUS IBAPI_CALL isc_close_blob(ISC_STATUS* status, isc_blob_handle* blob) {
  return Forward(&Client::close_blob, status, blob);
}

ISC_STATUS IBAPI_CALL isc_blob_info(ISC_STATUS* status, isc_blob_handle* blob, short itemLength,
                                    const ISC_SCHAR* items, short bufferLength, ISC_SCHAR* buffer) {
  return Forward(&Client::blob_info, status, blob, itemLength, items, bufferLength, buffer);
}

}  // extern "C"

// Each export has exactly the signature that the program's declarations give it.
static_assert(std::is_same_v<decltype(&isc_attach_database), isc_attach_database_t>);
static_assert(std::is_same_v<decltype(&isc_interprete), isc_interprete_t>);
static_assert(std::is_same_v<decltype(&isc_free), isc_free_t>);
static_assert(std::is_same_v<decltype(&isc_start_transaction), isc_start_transaction_t>);
static_assert(std::is_same_v<decltype(&isc_start_multiple), isc_start_multiple_t>);
static_assert(std::is_same_v<decltype(&isc_database_info), isc_database_info_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_execute_immediate), isc_dsql_execute_immediate_t>);
static_assert(std::is_same_v<decltype(&isc_commit_transaction), isc_commit_transaction_t>);
static_assert(std::is_same_v<decltype(&isc_rollback_transaction), isc_rollback_transaction_t>);
static_assert(std::is_same_v<decltype(&isc_detach_database), isc_detach_database_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_execute), isc_dsql_execute_t>);
static_assert(
    std::is_same_v<decltype(&isc_dsql_allocate_statement), isc_dsql_allocate_statement_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_prepare), isc_dsql_prepare_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_set_cursor_name), isc_dsql_set_cursor_name_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_describe), isc_dsql_describe_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_describe_bind), isc_dsql_describe_bind_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_fetch), isc_dsql_fetch_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_free_statement), isc_dsql_free_statement_t>);
static_assert(std::is_same_v<decltype(&isc_dsql_sql_info), isc_dsql_sql_info_t>);
static_assert(std::is_same_v<decltype(&isc_decode_date), isc_decode_date_t>);
static_assert(std::is_same_v<decltype(&isc_encode_date), isc_encode_date_t>);
static_assert(std::is_same_v<decltype(&isc_open_blob), isc_open_blob_t>);
static_assert(std::is_same_v<decltype(&isc_open_blob2), isc_open_blob2_t>);
static_assert(std::is_same_v<decltype(&isc_get_segment), isc_get_segment_t>);
static_assert(std::is_same_v<decltype(&isc_close_blob), isc_close_blob_t>);
static_assert(std::is_same_v<decltype(&isc_blob_info), isc_blob_info_t>);
