// The bridge gds32.dll: the 26 entry points of the client interface and four optional ones of
// Firebird's, each forwarded to the Firebird client library, with drive-letter names mapped,
// messages kept to 255 bytes and calls to a server bounded in time.
//
// The first call that needs the client library reads gds32.conf beside the bridge, points the
// engine's lock files at a per-user folder unless FIREBIRD_LOCK is set, and loads the library.
// Until that succeeds, every such call fails with the bridge's own status vector saying why,
// and the next call tries again; once it succeeds, the settings and the library stay for the
// life of the process. Nothing the library answers is changed on its way back, but for a call
// to a server that the bridge gave up on, which fails with the bridge's own text.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "BridgeRules.h"
#include "ClientInterface.h"
#include "Host.h"
#include "OwnStatus.h"

// Firebird's optional calls that the bridge also exports.
using fb_interpret_t = ISC_LONG(IBAPI_CALL*)(ISC_SCHAR*, unsigned int, const ISC_STATUS**);
using isc_get_client_version_t = void(IBAPI_CALL*)(ISC_SCHAR*);
using fb_sqlstate_t = void(IBAPI_CALL*)(char*, const ISC_STATUS*);
using fb_cancel_operation_t = ISC_STATUS(IBAPI_CALL*)(ISC_STATUS*, isc_db_handle*, ISC_USHORT);

namespace bridge {

namespace {

// The library's entry points.
struct ClientEntries {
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
  // Optional: null when the library lacks them.
  isc_get_client_version_t get_client_version;
  fb_sqlstate_t sqlstate;
  fb_cancel_operation_t cancel_operation;
};

// Where the bridge found itself and what its settings file said.
struct Installation {
  std::string Folder;
  std::string SettingsPath;
  Settings Configured;
};

// The loaded client library with the settings it was loaded under.
struct Client {
  Installation Setup;
  ClientEntries Entries;
};

// One name that the client library exports, and where its address goes.
struct Binding {
  const char* Name;
  void* Slot;
  bool Required;
};

std::vector<Binding> Bindings(ClientEntries& c) {
  return {
      {"isc_attach_database", &c.attach_database, true},
      {"isc_interprete", &c.interprete, true},
      {"isc_free", &c.free, true},
      {"isc_start_transaction", &c.start_transaction, true},
      {"isc_start_multiple", &c.start_multiple, true},
      {"isc_database_info", &c.database_info, true},
      {"isc_dsql_execute_immediate", &c.dsql_execute_immediate, true},
      {"isc_commit_transaction", &c.commit_transaction, true},
      {"isc_rollback_transaction", &c.rollback_transaction, true},
      {"isc_detach_database", &c.detach_database, true},
      {"isc_dsql_execute", &c.dsql_execute, true},
      {"isc_dsql_allocate_statement", &c.dsql_allocate_statement, true},
      {"isc_dsql_prepare", &c.dsql_prepare, true},
      {"isc_dsql_set_cursor_name", &c.dsql_set_cursor_name, true},
      {"isc_dsql_describe", &c.dsql_describe, true},
      {"isc_dsql_describe_bind", &c.dsql_describe_bind, true},
      {"isc_dsql_fetch", &c.dsql_fetch, true},
      {"isc_dsql_free_statement", &c.dsql_free_statement, true},
      {"isc_dsql_sql_info", &c.dsql_sql_info, true},
      {"isc_decode_date", &c.decode_date, true},
      {"isc_encode_date", &c.encode_date, true},
      {"isc_open_blob", &c.open_blob, true},
      {"isc_open_blob2", &c.open_blob2, true},
      {"isc_get_segment", &c.get_segment, true},
      {"isc_close_blob", &c.close_blob, true},
      {"isc_blob_info", &c.blob_info, true},
      {"fb_interpret", &c.interpret, true},
      {"isc_get_client_version", &c.get_client_version, false},
      {"fb_sqlstate", &c.sqlstate, false},
      {"fb_cancel_operation", &c.cancel_operation, false},
  };
}

// The subject that every message of the bridge's own starts with.
const std::string MessageSubject = "The bridge gds32.dll";

using Messages = std::vector<std::string>;

// Points the engine's lock files at a folder of the user's own (unless FIREBIRD_LOCK names
// one already), so that the embedded engine never shares the system's temporary lock folder
// with other users. Returns why not when no such folder is usable; empty on success.
Messages ChooseLockFolder() {
  const LockFolderChoice choice = host::PrepareLockFolder();
  if (choice.Folder.empty()) {
    Messages messages{MessageSubject +
                      " found no folder of the user's own for the engine's lock files; set "
                      "FIREBIRD_LOCK to one. It passed over:"};
    messages.insert(messages.end(), choice.PassedOver.begin(), choice.PassedOver.end());
    return messages;
  }
  host::SetEnvironmentDefault("FIREBIRD_LOCK", choice.Folder);
  return {};
}

// Reads the settings and loads the client library: a ready client, or why not.
std::variant<std::unique_ptr<Client>, Messages> Start() {
  const std::string ownPath = host::OwnPath();
  const auto slash = ownPath.rfind('/');
  if (slash == std::string::npos) {
    return Messages{MessageSubject +
                    " could not find the folder it was loaded from, where its settings "
                    "file gds32.conf would be."};
  }
  auto client = std::make_unique<Client>();
  Installation& setup = client->Setup;
  setup.Folder = slash == 0 ? "/" : ownPath.substr(0, slash);
  setup.SettingsPath = setup.Folder + "/" + std::string(SettingsFileName);
  const std::string& settingsPath = setup.SettingsPath;

  const host::FileText file = host::ReadFile(settingsPath, MaxSettingsBytes);
  if (file.Result == host::FileText::Outcome::Unreadable) {
    return Messages{MessageSubject + " could not read its settings file \"" + settingsPath + "\":",
                    file.Reason};
  }
  if (file.Result == host::FileText::Outcome::Read) {
    auto parsed = ParseSettings(file.Text);
    if (const auto* error = std::get_if<SettingsError>(&parsed)) {
      return Messages{MessageSubject + " found an error in its settings file \"" + settingsPath +
                          "\", on line " + std::to_string(error->Line) + ":",
                      error->Reason};
    }
    setup.Configured = std::get<Settings>(std::move(parsed));
  }

  Messages lockFailure = ChooseLockFolder();
  if (!lockFailure.empty()) {
    return lockFailure;
  }
  const std::string libraryPath = ClientLibraryPath(setup.Configured, setup.Folder);
  const std::string hint =
      setup.Configured.ClientLibrary.empty()
          ? "Install Debian's package libfbclient2, or name another client library in a "
            "\"client = <library>\" line of gds32.conf beside the bridge."
          : "The library is named by the \"client =\" line of \"" + settingsPath + "\".";
  // A named pipe or a device under a library's name must not reach the loader, which would
  // wait on it or read it without end.
  const std::string refusal = host::LibraryFileRefusal(libraryPath);
  if (!refusal.empty()) {
    return Messages{
        MessageSubject + " could not load the Firebird client library \"" + libraryPath + "\":",
        refusal, hint};
  }
  const host::LoadedLibrary library = host::LoadLibrary(libraryPath);
  if (library.Handle == nullptr) {
    return Messages{
        MessageSubject + " could not load the Firebird client library \"" + libraryPath + "\":",
        library.Reason, hint};
  }
  for (const Binding& binding : Bindings(client->Entries)) {
    void* address = host::FindSymbol(library.Handle, binding.Name);
    if (address == nullptr && binding.Required) {
      host::UnloadLibrary(library.Handle);
      return Messages{MessageSubject + " loaded \"" + libraryPath +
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
    ReportOwnFailure(status, {MessageSubject + " failed to start: " + error.what()});
    return nullptr;
  }
}

// ---- Attachments to servers ----------------------------------------------------------------

// The kinds of handle the library issues; each kind is counted on its own.
enum class HandleKind { Database, Transaction, Statement, Blob };

// A remote attachment as a call on it needs to know it.
struct RemoteAttachment {
  isc_db_handle Database = 0;
  std::string Server;
};

// Every open attachment to a server, by database handle, and the transactions, statements
// and blobs that the library issued on them. Attachments opened in the caller's own process
// are not kept: their calls need no bound.
class RemoteAttachments {
 public:
  void Add(HandleKind kind, std::uint32_t handle, const RemoteAttachment& attachment) {
    if (handle == 0) {
      return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kind == HandleKind::Database) {
      servers_[handle] = attachment.Server;
    } else {
      owners_[Key(kind, handle)] = attachment.Database;
    }
  }

  void Remove(HandleKind kind, std::uint32_t handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kind == HandleKind::Database) {
      servers_.erase(handle);
    } else {
      owners_.erase(Key(kind, handle));
    }
  }

  std::optional<RemoteAttachment> Find(HandleKind kind, std::uint32_t handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    isc_db_handle database = handle;
    if (kind != HandleKind::Database) {
      const auto owner = owners_.find(Key(kind, handle));
      if (owner == owners_.end()) {
        return std::nullopt;
      }
      database = owner->second;
    }
    const auto server = servers_.find(database);
    if (server == servers_.end()) {
      return std::nullopt;
    }
    return RemoteAttachment{database, server->second};
  }

 private:
  static std::uint64_t Key(HandleKind kind, std::uint32_t handle) {
    return (static_cast<std::uint64_t>(kind) << 32) | handle;
  }

  std::mutex mutex_;
  std::map<isc_db_handle, std::string> servers_;
  std::map<std::uint64_t, isc_db_handle> owners_;
};

RemoteAttachments& Remote() {
  static RemoteAttachments instance;
  return instance;
}

std::string Seconds(unsigned seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

Messages TimedOut(const Client& client, const std::string& server) {
  return {"The server \"" + server + "\" did not answer within " +
              Seconds(TimeoutOf(client.Setup.Configured)) + "; the connection was closed.",
          "The time limit is the \"timeout =\" setting of \"" + client.Setup.SettingsPath +
              "\" (0 for none)."};
}

// Runs `call`, which works on `attachment`; when it has not returned after the timeout, a
// watchdog thread aborts the attachment's operation, which ends the call at once. A call so
// ended fails with the bridge's text in `status`. Calls on attachments in the caller's own
// process, and every call with no timeout, run as they are.
template <typename Call>
ISC_STATUS Bounded(const Client& client, const std::optional<RemoteAttachment>& attachment,
                   ISC_STATUS* status, Call call) {
  const unsigned seconds = TimeoutOf(client.Setup.Configured);
  const fb_cancel_operation_t cancel = client.Entries.cancel_operation;
  if (!attachment || seconds == 0 || cancel == nullptr) {
    return call();
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool cancelled = false;
  std::thread watchdog;
  try {
    watchdog = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!finished.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
        // Under the lock, so that the call's end cannot slip past and an attachment that is
        // idle again is never aborted.
        ISC_STATUS ignored[StatusVectorLength] = {};
        isc_db_handle handle = attachment->Database;
        constexpr ISC_USHORT Abort = 4;  // fb_cancel_abort
        cancel(ignored, &handle, Abort);
        cancelled = true;
      }
    });
  } catch (const std::system_error&) {
    // With no thread to spare, the call runs unbounded rather than not at all.
    return call();
  }
  const ISC_STATUS result = call();
  {
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  if (cancelled && result != 0) {
    return ReportOwnFailure(status, TimedOut(client, attachment->Server));
  }
  return result;
}

// ---- Forwarding ----------------------------------------------------------------------------

// A handle argument of a call, read through its address when the call is made.
struct HandleArgument {
  HandleKind Kind;
  const std::uint32_t* Address;
};

// What the bridge needs to know of a call beyond its entry point: the handle that names the
// attachment it works on, a handle it issues or ends (when it succeeds), and its lengths that
// the library must not see negative.
// Made in the call's own expression, so that its lengths live as long as the call.
struct CallShape {
  explicit CallShape(const char* name, std::optional<HandleArgument> on = std::nullopt,
                     std::optional<HandleArgument> issues = std::nullopt,
                     std::optional<HandleArgument> ends = std::nullopt,
                     std::initializer_list<NamedLength> lengths = {})
      : Name(name), On(on), Issues(issues), Ends(ends), Lengths(lengths) {}

  const char* Name;
  std::optional<HandleArgument> On;
  std::optional<HandleArgument> Issues;
  std::optional<HandleArgument> Ends;
  std::initializer_list<NamedLength> Lengths;
};

std::optional<RemoteAttachment> AttachmentOf(const std::optional<HandleArgument>& on) {
  if (!on || on->Address == nullptr || *on->Address == 0) {
    return std::nullopt;
  }
  return Remote().Find(on->Kind, *on->Address);
}

// Forwards a call that takes a status vector first, once the client library is there: a
// negative length is refused, a call on a remote attachment is bounded in time, and the
// handles it issues or ends are noted.
template <typename Function, typename... Args>
ISC_STATUS Forward(Function ClientEntries::*entry, const CallShape& shape, ISC_STATUS* status,
                   Args... args) {
  const std::string refusal = NegativeLengthRefusal(shape.Name, shape.Lengths);
  if (!refusal.empty()) {
    return ReportOwnFailure(status, {MessageSubject + " refused a call:", refusal});
  }
  const Client* client = Connect(status);
  if (client == nullptr) {
    return OwnFailureCode;
  }
  const Function function = client->Entries.*entry;
  if (function == nullptr) {
    return ReportOwnFailure(
        status, {MessageSubject + ": the client library lacks " + std::string(shape.Name) + "."});
  }
  const std::optional<RemoteAttachment> attachment = AttachmentOf(shape.On);
  const std::uint32_t ending =
      shape.Ends && shape.Ends->Address != nullptr ? *shape.Ends->Address : 0;
  const ISC_STATUS result =
      Bounded(*client, attachment, status, [&] { return function(status, args...); });
  if (result == 0 && attachment) {
    if (shape.Issues && shape.Issues->Address != nullptr) {
      Remote().Add(shape.Issues->Kind, *shape.Issues->Address, *attachment);
    }
  }
  if (shape.Ends && result == 0) {
    Remote().Remove(shape.Ends->Kind, ending);
  }
  return result;
}

HandleArgument Database(const isc_db_handle* handle) { return {HandleKind::Database, handle}; }
HandleArgument Transaction(const isc_tr_handle* handle) {
  return {HandleKind::Transaction, handle};
}
HandleArgument Statement(const isc_stmt_handle* handle) { return {HandleKind::Statement, handle}; }
HandleArgument Blob(const isc_blob_handle* handle) { return {HandleKind::Blob, handle}; }

// Opens the attachment: maps a drive-letter name, refuses a local name that leads through a
// loop of links (on which the engine recurses until the process dies), bounds an attach to a
// server with a connect timeout and notes the attachment as a remote one.
ISC_STATUS Attach(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                  isc_db_handle* handle, short parameterLength, const ISC_SCHAR* parameters) {
  const std::string refusal = NegativeLengthRefusal(
      "isc_attach_database",
      {{"name length", nameLength}, {"parameter-buffer length", parameterLength}});
  if (!refusal.empty()) {
    return ReportOwnFailure(status, {MessageSubject + " refused a call:", refusal});
  }
  const Client* client = Connect(status);
  if (client == nullptr) {
    return OwnFailureCode;
  }
  const ClientEntries& entries = client->Entries;
  // A null name is the library's to refuse, in its own words.
  if (name == nullptr) {
    return entries.attach_database(status, nameLength, name, handle, parameterLength, parameters);
  }
  const std::string_view given = nameLength > 0
                                     ? std::string_view(name, static_cast<std::size_t>(nameLength))
                                     : std::string_view(name);
  Mapping mapping;
  try {
    mapping = MapDatabaseName(given, client->Setup.Configured, client->Setup.Folder);
  } catch (const std::exception& error) {
    return ReportOwnFailure(status,
                            {MessageSubject + " failed to map a database name: " + error.what()});
  }
  std::string target;
  switch (mapping.Result) {
    case Mapping::Outcome::Unchanged:
      target = std::string(given);
      break;
    case Mapping::Outcome::Refused:
      return ReportOwnFailure(
          status, {MessageSubject + " could not map a drive-letter database name:", mapping.Text});
    case Mapping::Outcome::Mapped:
      if (mapping.Text.size() > static_cast<std::size_t>(SHRT_MAX)) {
        return ReportOwnFailure(
            status, {MessageSubject + " mapped the database name to one too long to pass on."});
      }
      target = mapping.Text;
      break;
  }
  const std::string server = ServerOfName(target);
  if (server.empty() && host::LeadsThroughLinkLoop(target)) {
    return ReportOwnFailure(
        status, {MessageSubject + " refused the database name \"" + std::string(given) + "\":",
                 "\"" + target + "\" leads through a loop of symbolic links."});
  }
  const short length =
      mapping.Result == Mapping::Outcome::Mapped ? static_cast<short>(target.size()) : nameLength;
  const char* passedName = mapping.Result == Mapping::Outcome::Mapped ? target.c_str() : name;
  const unsigned seconds = TimeoutOf(client->Setup.Configured);
  if (server.empty() || seconds == 0) {
    return entries.attach_database(status, length, passedName, handle, parameterLength, parameters);
  }

  // A server that never answers holds an attach for the library's own connect timeout (180
  // seconds by default); the bridge's parameter shortens it, unless the caller gave one.
  const std::string_view callerParameters =
      parameters != nullptr
          ? std::string_view(parameters, static_cast<std::size_t>(parameterLength))
          : std::string_view();
  std::optional<std::string> bounded = WithConnectTimeout(callerParameters, seconds);
  if (bounded && bounded->size() > static_cast<std::size_t>(SHRT_MAX)) {
    bounded.reset();
  }
  const auto started = std::chrono::steady_clock::now();
  const ISC_STATUS result =
      bounded ? entries.attach_database(status, length, passedName, handle,
                                        static_cast<short>(bounded->size()), bounded->data())
              : entries.attach_database(status, length, passedName, handle, parameterLength,
                                        parameters);
  if (result == 0) {
    Remote().Add(HandleKind::Database, *handle, {*handle, server});
    return result;
  }
  // The library's word for an attach its connect timeout ended.
  constexpr ISC_STATUS ConnectionRejected = 335544421;
  const auto waited = std::chrono::steady_clock::now() - started;
  if (bounded && status != nullptr && status[1] == ConnectionRejected &&
      waited >= std::chrono::seconds(seconds) - std::chrono::milliseconds(500)) {
    return ReportOwnFailure(status, TimedOut(*client, server));
  }
  return result;
}

// Starts a transaction on the blocks' databases; it is noted as remote, and bounded, when its
// first database on a server is.
ISC_STATUS StartMultiple(ISC_STATUS* status, isc_tr_handle* handle, short count, void* blocks) {
  const auto* block = static_cast<const TTransactionBlock*>(blocks);
  const isc_db_handle* remoteDatabase = nullptr;
  for (short at = 0; block != nullptr && at < count; ++at) {
    const std::string refusal = NegativeLengthRefusal(
        "isc_start_multiple", {{"transaction parameter length", block[at].ParameterLength}});
    if (!refusal.empty()) {
      return ReportOwnFailure(status, {MessageSubject + " refused a call:", refusal});
    }
    if (remoteDatabase == nullptr && AttachmentOf(Database(block[at].DatabaseHandleAddress))) {
      remoteDatabase = block[at].DatabaseHandleAddress;
    }
  }
  CallShape shape{"isc_start_multiple", std::nullopt, Transaction(handle)};
  if (remoteDatabase != nullptr) {
    shape.On = Database(remoteDatabase);
  }
  return Forward(&ClientEntries::start_multiple, shape, status, handle, count, blocks);
}

}  // namespace

}  // namespace bridge

using bridge::Blob;
using bridge::CallShape;
using bridge::ClientEntries;
using bridge::Database;
using bridge::Forward;
using bridge::Statement;
using bridge::Transaction;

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
  const bridge::Client* client = bridge::ReadyClient.load(std::memory_order_acquire);
  if (client == nullptr || buffer == nullptr || cursor == nullptr || *cursor == nullptr) {
    return 0;
  }
  return client->Entries.interpret(
      buffer, static_cast<unsigned int>(bridge::CallerMessageBufferSize), cursor);
}

// Memory that the library handed out exists only once the library is loaded.
ISC_LONG IBAPI_CALL isc_free(ISC_SCHAR* block) {
  const bridge::Client* client = bridge::ReadyClient.load(std::memory_order_acquire);
  return client != nullptr ? client->Entries.free(block) : 0;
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
  return bridge::StartMultiple(status, handle, count,
                               blocks.empty() ? nullptr : static_cast<void*>(blocks.data()));
}

ISC_STATUS IBAPI_CALL isc_start_multiple(ISC_STATUS* status, isc_tr_handle* handle, short count,
                                         void* blocks) {
  return bridge::StartMultiple(status, handle, count, blocks);
}

ISC_STATUS IBAPI_CALL isc_database_info(ISC_STATUS* status, isc_db_handle* handle, short itemLength,
                                        const ISC_SCHAR* items, short bufferLength,
                                        ISC_SCHAR* buffer) {
  return Forward(&ClientEntries::database_info,
                 CallShape{"isc_database_info",
                           Database(handle),
                           std::nullopt,
                           std::nullopt,
                           {{"item-list length", itemLength}, {"buffer length", bufferLength}}},
                 status, handle, itemLength, items, bufferLength, buffer);
}

ISC_STATUS IBAPI_CALL isc_dsql_execute_immediate(ISC_STATUS* status, isc_db_handle* database,
                                                 isc_tr_handle* transaction, unsigned short length,
                                                 const ISC_SCHAR* statement, unsigned short dialect,
                                                 const XSQLDA* parameters) {
  return Forward(&ClientEntries::dsql_execute_immediate,
                 CallShape{"isc_dsql_execute_immediate", Database(database)}, status, database,
                 transaction, length, statement, dialect, parameters);
}

ISC_STATUS IBAPI_CALL isc_commit_transaction(ISC_STATUS* status, isc_tr_handle* handle) {
  return Forward(
      &ClientEntries::commit_transaction,
      CallShape{"isc_commit_transaction", Transaction(handle), std::nullopt, Transaction(handle)},
      status, handle);
}

ISC_STATUS IBAPI_CALL isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* handle) {
  return Forward(
      &ClientEntries::rollback_transaction,
      CallShape{"isc_rollback_transaction", Transaction(handle), std::nullopt, Transaction(handle)},
      status, handle);
}

ISC_STATUS IBAPI_CALL isc_detach_database(ISC_STATUS* status, isc_db_handle* handle) {
  return Forward(&ClientEntries::detach_database,
                 CallShape{"isc_detach_database", Database(handle), std::nullopt, Database(handle)},
                 status, handle);
}

ISC_STATUS IBAPI_CALL isc_dsql_execute(ISC_STATUS* status, isc_tr_handle* transaction,
                                       isc_stmt_handle* statement, unsigned short dialect,
                                       const XSQLDA* parameters) {
  return Forward(&ClientEntries::dsql_execute, CallShape{"isc_dsql_execute", Statement(statement)},
                 status, transaction, statement, dialect, parameters);
}

ISC_STATUS IBAPI_CALL isc_dsql_allocate_statement(ISC_STATUS* status, isc_db_handle* database,
                                                  isc_stmt_handle* statement) {
  return Forward(&ClientEntries::dsql_allocate_statement,
                 CallShape{"isc_dsql_allocate_statement", Database(database), Statement(statement)},
                 status, database, statement);
}

ISC_STATUS IBAPI_CALL isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle* transaction,
                                       isc_stmt_handle* statement, unsigned short length,
                                       const ISC_SCHAR* text, unsigned short dialect,
                                       XSQLDA* columns) {
  return Forward(&ClientEntries::dsql_prepare, CallShape{"isc_dsql_prepare", Statement(statement)},
                 status, transaction, statement, length, text, dialect, columns);
}

ISC_STATUS IBAPI_CALL isc_dsql_set_cursor_name(ISC_STATUS* status, isc_stmt_handle* statement,
                                               const ISC_SCHAR* name, unsigned short type) {
  return Forward(&ClientEntries::dsql_set_cursor_name,
                 CallShape{"isc_dsql_set_cursor_name", Statement(statement)}, status, statement,
                 name, type);
}

ISC_STATUS IBAPI_CALL isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle* statement,
                                        unsigned short dialect, XSQLDA* columns) {
  return Forward(&ClientEntries::dsql_describe,
                 CallShape{"isc_dsql_describe", Statement(statement)}, status, statement, dialect,
                 columns);
}

ISC_STATUS IBAPI_CALL isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle* statement,
                                             unsigned short dialect, XSQLDA* parameters) {
  return Forward(&ClientEntries::dsql_describe_bind,
                 CallShape{"isc_dsql_describe_bind", Statement(statement)}, status, statement,
                 dialect, parameters);
}

ISC_STATUS IBAPI_CALL isc_dsql_fetch(ISC_STATUS* status, isc_stmt_handle* statement,
                                     unsigned short dialect, const XSQLDA* columns) {
  return Forward(&ClientEntries::dsql_fetch, CallShape{"isc_dsql_fetch", Statement(statement)},
                 status, statement, dialect, columns);
}

ISC_STATUS IBAPI_CALL isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* statement,
                                              unsigned short option) {
  // Option 2 (DSQL_drop) ends the statement; the others keep it.
  constexpr unsigned short Drop = 2;
  CallShape shape{"isc_dsql_free_statement", Statement(statement)};
  if (option == Drop) {
    shape.Ends = Statement(statement);
  }
  return Forward(&ClientEntries::dsql_free_statement, shape, status, statement, option);
}

ISC_STATUS IBAPI_CALL isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle* statement,
                                        short itemLength, const ISC_SCHAR* items,
                                        short bufferLength, ISC_SCHAR* buffer) {
  return Forward(&ClientEntries::dsql_sql_info,
                 CallShape{"isc_dsql_sql_info",
                           Statement(statement),
                           std::nullopt,
                           std::nullopt,
                           {{"item-list length", itemLength}, {"buffer length", bufferLength}}},
                 status, statement, itemLength, items, bufferLength, buffer);
}

// The date conversions have no status vector: when the library cannot be loaded they leave
// their output as it was.
void IBAPI_CALL isc_decode_date(const ISC_QUAD* date, void* time) {
  if (const bridge::Client* client = bridge::Connect(nullptr)) {
    client->Entries.decode_date(date, time);
  }
}

void IBAPI_CALL isc_encode_date(const void* time, ISC_QUAD* date) {
  if (const bridge::Client* client = bridge::Connect(nullptr)) {
    client->Entries.encode_date(time, date);
  }
}

ISC_STATUS IBAPI_CALL isc_open_blob(ISC_STATUS* status, isc_db_handle* database,
                                    isc_tr_handle* transaction, isc_blob_handle* blob,
                                    ISC_QUAD* id) {
  return Forward(&ClientEntries::open_blob,
                 CallShape{"isc_open_blob", Database(database), Blob(blob)}, status, database,
                 transaction, blob, id);
}

ISC_STATUS IBAPI_CALL isc_open_blob2(ISC_STATUS* status, isc_db_handle* database,
                                     isc_tr_handle* transaction, isc_blob_handle* blob,
                                     ISC_QUAD* id, ISC_USHORT parameterLength,
                                     const ISC_UCHAR* parameters) {
  return Forward(&ClientEntries::open_blob2,
                 CallShape{"isc_open_blob2", Database(database), Blob(blob)}, status, database,
                 transaction, blob, id, parameterLength, parameters);
}

ISC_STATUS IBAPI_CALL isc_get_segment(ISC_STATUS* status, isc_blob_handle* blob,
                                      unsigned short* actualLength, unsigned short bufferLength,
                                      ISC_SCHAR* buffer) {
  return Forward(&ClientEntries::get_segment, CallShape{"isc_get_segment", Blob(blob)}, status,
                 blob, actualLength, bufferLength, buffer);
}

ISC_STATUS IBAPI_CALL isc_close_blob(ISC_STATUS* status, isc_blob_handle* blob) {
  return Forward(&ClientEntries::close_blob,
                 CallShape{"isc_close_blob", Blob(blob), std::nullopt, Blob(blob)}, status, blob);
}

ISC_STATUS IBAPI_CALL isc_blob_info(ISC_STATUS* status, isc_blob_handle* blob, short itemLength,
                                    const ISC_SCHAR* items, short bufferLength, ISC_SCHAR* buffer) {
  return Forward(&ClientEntries::blob_info,
                 CallShape{"isc_blob_info",
                           Blob(blob),
                           std::nullopt,
                           std::nullopt,
                           {{"item-list length", itemLength}, {"buffer length", bufferLength}}},
                 status, blob, itemLength, items, bufferLength, buffer);
}

// ---- Firebird's optional calls ---------------------------------------------------------------

// Writes the client library's version text; an empty text when the library cannot be loaded
// or lacks the call (the caller gives no size, so nothing longer is written).
void IBAPI_CALL isc_get_client_version(ISC_SCHAR* buffer) {
  const bridge::Client* client = bridge::Connect(nullptr);
  if (client != nullptr && client->Entries.get_client_version != nullptr) {
    client->Entries.get_client_version(buffer);
  } else if (buffer != nullptr) {
    *buffer = '\0';
  }
}

// Formats one message into a buffer of `size` bytes: the bridge's own messages itself, every
// other one with Firebird's formatter. With no message left, returns 0 and leaves the buffer
// and the cursor as they were.
ISC_LONG IBAPI_CALL fb_interpret(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** cursor) {
  if (const auto own = bridge::InterpretOwnMessage(buffer, size, cursor)) {
    return *own;
  }
  const bridge::Client* client = bridge::ReadyClient.load(std::memory_order_acquire);
  if (client == nullptr || buffer == nullptr || cursor == nullptr || *cursor == nullptr) {
    return 0;
  }
  return client->Entries.interpret(buffer, size, cursor);
}

// Writes the SQLSTATE of a status vector: five characters and a NUL. The bridge's own
// failures, when the library is not there to say, are "HY000", a general error.
void IBAPI_CALL fb_sqlstate(char* sqlstate, const ISC_STATUS* status) {
  const bridge::Client* client = bridge::ReadyClient.load(std::memory_order_acquire);
  if (client != nullptr && client->Entries.sqlstate != nullptr) {
    client->Entries.sqlstate(sqlstate, status);
  } else if (sqlstate != nullptr) {
    std::memcpy(sqlstate, "HY000", 6);
  }
}

// Cancels the operation running on an attachment, as Firebird's call does.
ISC_STATUS IBAPI_CALL fb_cancel_operation(ISC_STATUS* status, isc_db_handle* handle,
                                          ISC_USHORT option) {
  return Forward(&ClientEntries::cancel_operation, CallShape{"fb_cancel_operation"}, status, handle,
                 option);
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
static_assert(std::is_same_v<decltype(&isc_get_client_version), isc_get_client_version_t>);
static_assert(std::is_same_v<decltype(&fb_interpret), fb_interpret_t>);
static_assert(std::is_same_v<decltype(&fb_sqlstate), fb_sqlstate_t>);
static_assert(std::is_same_v<decltype(&fb_cancel_operation), fb_cancel_operation_t>);
