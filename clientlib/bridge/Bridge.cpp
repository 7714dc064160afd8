// The bridge gds32.dll: the 26 entry points of the client interface and four optional ones of
// Firebird's, each forwarded to the Firebird client library, with drive-letter names mapped,
// messages kept to 255 bytes and calls to a server bounded in time.
//
// The first call that needs the client library reads the first settings file gds32.conf it
// finds (beside the bridge, then $XDG_CONFIG_HOME/ibapitest, then /etc/ibapitest; see
// SettingsFiles), points the engine's lock files at a per-user folder unless FIREBIRD_LOCK is
// set, and loads the library.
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
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "clientlib/bridge/BridgeSetup.h"
#include "clientlib/bridge/Host.h"
#include "clientlib/bridge/OwnStatus.h"
#include "clientlib/bridge/rules/NegativeLengths.h"
#include "clientlib/bridge/rules/Places.h"
#include "clientlib/bridge/rules/ServerAttach.h"
#include "interface/ClientInterface.h"

namespace bridge {

namespace {

// The library's entry points, one member per row of the two lists, named as the library
// exports them; the optional calls are null when the library lacks them.
struct ClientEntries {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name##_t name;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name##_t name;
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) name##_t name;
#include "interface/OptionalCalls.def"
};

// The rows of both lists, in their order.
enum class Row {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name,
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name,
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) name,
#include "interface/OptionalCalls.def"
};

// Each row's exported name and its member in ClientEntries.
template <Row R>
struct RowEntry;
#define BRIDGE_ROW_ENTRY(name)                           \
  template <>                                            \
  struct RowEntry<Row::name> {                           \
    static constexpr const char* Name = #name;           \
    static constexpr auto Member = &ClientEntries::name; \
  };
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) BRIDGE_ROW_ENTRY(name)
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) BRIDGE_ROW_ENTRY(name)
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) BRIDGE_ROW_ENTRY(name)
#include "interface/OptionalCalls.def"
#undef BRIDGE_ROW_ENTRY

// Built for an installed copy (its drives among the user's data) or for the build tree (its
// drives beside it); the build says which.
constexpr bool InstalledLayout = IBAPITEST_BRIDGE_INSTALLED_LAYOUT != 0;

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

// Every entry point is required, and so is fb_interpret, which the bridge formats every
// message of the library's with (isc_interprete takes no buffer size); the other optional
// calls may be missing.
std::vector<Binding> Bindings(ClientEntries& c) {
  return {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) {#name, &c.name, true},
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) {#name, &c.name, true},
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  {#name, &c.name, std::string_view(#name) == "fb_interpret"},
#include "interface/OptionalCalls.def"
  };
}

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
  Messages settingsFailure = ReadSettings(setup, InstalledLayout);
  if (!settingsFailure.empty()) {
    return settingsFailure;
  }

  Messages lockFailure = ChooseLockFolder();
  if (!lockFailure.empty()) {
    return lockFailure;
  }
  const std::string libraryPath = ClientLibraryPath(setup.Configured, setup.Mapped.SettingsFolder);
  const std::string hint =
      !setup.Configured.ClientLibrary.empty()
          ? "The library is named by the \"client =\" line of \"" + setup.SettingsPath + "\"."
      : !setup.SettingsPath.empty()
          ? "Install Debian's package libfbclient2, or name another client library in a "
            "\"client = <library>\" line of \"" +
                setup.SettingsPath + "\"."
          : "Install Debian's package libfbclient2, or name another client library in a "
            "\"client = <library>\" line of a settings file gds32.conf; " +
                LookedFor(setup) + ".";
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

// Never destroyed: a helper thread that outlives the caller's attach may still end its
// attachment while the process ends.
RemoteAttachments& Remote() {
  static RemoteAttachments& instance = *new RemoteAttachments;
  return instance;
}

std::string Seconds(unsigned seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The bridge's text for a call to `server` that it ended at the time limit; `outcome` says
// what became of the connection.
Messages TimedOut(const Client& client, const std::string& server,
                  const std::string& outcome = "the connection was closed") {
  return {"The server \"" + server + "\" did not answer within " +
              Seconds(TimeoutOf(client.Setup.Configured)) + "; " + outcome + ".",
          client.Setup.SettingsPath.empty()
              ? "The time limit is the \"timeout =\" setting of a settings file gds32.conf (0 "
                "for none); " +
                    LookedFor(client.Setup) + "."
              : "The time limit is the \"timeout =\" setting of \"" + client.Setup.SettingsPath +
                    "\" (0 for none)."};
}

// Runs `call`, which works on `attachment`; when it has not returned after the timeout, a
// watchdog thread aborts the attachment's operation, which ends the call at once. A call so
// ended fails with the bridge's text in `status`, whatever the library answered once it was
// aborted (a detach then answers success); `libraryResult` gets the library's own answer,
// which says what became of the handles. Calls on attachments in the caller's own process,
// and every call with no timeout, run as they are.
template <typename Call>
ISC_STATUS Bounded(const Client& client, const std::optional<RemoteAttachment>& attachment,
                   ISC_STATUS* status, ISC_STATUS& libraryResult, Call call) {
  const unsigned seconds = TimeoutOf(client.Setup.Configured);
  const fb_cancel_operation_t cancel = client.Entries.fb_cancel_operation;
  if (!attachment || seconds == 0 || cancel == nullptr) {
    libraryResult = call();
    return libraryResult;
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
        cancel(ignored, &handle, fb_cancel_abort);
        cancelled = true;
      }
    });
  } catch (const std::system_error&) {
    // With no thread to spare, the call runs unbounded rather than not at all.
    libraryResult = call();
    return libraryResult;
  }
  libraryResult = call();
  {
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  if (cancelled) {
    return ReportOwnFailure(status, TimedOut(client, attachment->Server));
  }
  return libraryResult;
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
  // The handles are noted as the library left them, even when the bridge reports a failure.
  ISC_STATUS libraryResult = 0;
  const ISC_STATUS result = Bounded(*client, attachment, status, libraryResult,
                                    [&] { return function(status, args...); });
  if (libraryResult == 0 && attachment) {
    if (shape.Issues && shape.Issues->Address != nullptr) {
      Remote().Add(shape.Issues->Kind, *shape.Issues->Address, *attachment);
    }
  }
  if (shape.Ends && libraryResult == 0) {
    Remote().Remove(shape.Ends->Kind, ending);
  }
  return result;
}

HandleArgument Database(const isc_db_handle* handle) { return {HandleKind::Database, handle}; }
HandleArgument Transaction(const isc_tr_handle* handle) {
  return {HandleKind::Transaction, handle};
}
HandleArgument Statement(const isc_stmt_handle* handle) { return {HandleKind::Statement, handle}; }

// ---- Attaches to servers, on a helper thread ----------------------------------------------

// One attach to a server, made on a helper thread with copies of everything that it reads and
// writes: the name, the parameters, a status vector and a handle of its own. Nothing can
// cancel an attach that has no handle yet; so the caller waits for it up to the time limit,
// then answers by itself, and the attach goes on alone: it never touches the caller's status
// vector or handle, and ends the attachment that it opens too late.
struct PendingAttach {
  std::string Name;
  short NameLength = 0;
  std::optional<std::string> Parameters;  // nothing when the caller passed none
  short ParameterLength = 0;
  bool WithConnectTimeout = false;  // the parameters carry the bridge's connect timeout
  bool WantsStatus = true;          // the caller passed a status vector
  bool WantsHandle = true;          // the caller passed a handle
  std::string Server;
  StatusVector Status = {};
  isc_db_handle Handle = 0;

  std::mutex Mutex;
  std::condition_variable Finished;
  // Under Mutex: the attach returned (with Result), or the caller gave up on it.
  bool Done = false;
  bool Abandoned = false;
  ISC_STATUS Result = 0;
};

Messages AttachTimedOut(const Client& client, const std::string& server) {
  return TimedOut(client, server,
                  "the attach was given up, and a connection that it still makes is closed");
}

// Detaches an attachment that the library opened after its caller was answered; bounded like
// every call to a server, so that the helper thread ends even if the server stops again.
void EndAbandonedAttachment(const Client& client, isc_db_handle handle, const std::string& server) {
  StatusVector ignored = {};
  ISC_STATUS libraryResult = 0;
  Bounded(client, RemoteAttachment{handle, server}, ignored, libraryResult,
          [&] { return client.Entries.isc_detach_database(ignored, &handle); });
}

// Makes the attach and hands its outcome over: the library's texts become the bridge's own,
// since the library may keep them in buffers of the thread that made the call, which ends
// before the caller reads them. When the caller gave up on it, ends the attachment it opened
// instead.
void RunPendingAttach(const Client& client, const std::shared_ptr<PendingAttach>& pending) {
  PendingAttach& attach = *pending;
  const ISC_STATUS result = client.Entries.isc_attach_database(
      attach.WantsStatus ? attach.Status : nullptr, attach.NameLength, attach.Name.c_str(),
      attach.WantsHandle ? &attach.Handle : nullptr, attach.ParameterLength,
      attach.Parameters ? attach.Parameters->data() : nullptr);
  bool abandoned = false;
  {
    const std::lock_guard<std::mutex> lock(attach.Mutex);
    abandoned = attach.Abandoned;
    if (!abandoned && attach.WantsStatus) {
      try {
        KeepStatusTexts(attach.Status);
      } catch (const std::exception&) {
        // Out of memory: the vector keeps the library's texts, readable until this thread ends.
      }
    }
    attach.Result = result;
    attach.Done = true;
  }
  attach.Finished.notify_one();
  if (abandoned && result == 0 && attach.Handle != 0) {
    EndAbandonedAttachment(client, attach.Handle, attach.Server);
  }
}

// Starts `pending` on a helper thread and waits for it at most `seconds`; answers the caller
// in `status` and `handle` with the library's outcome, or with the bridge's text when the time
// ran out (the handle then stays as it was). An attachment opened is noted as remote.
ISC_STATUS AwaitAttach(const Client& client, const std::shared_ptr<PendingAttach>& pending,
                       unsigned seconds, ISC_STATUS* status, isc_db_handle* handle) {
  const auto started = std::chrono::steady_clock::now();
  try {
    std::thread([&client, pending] { RunPendingAttach(client, pending); }).detach();
  } catch (const std::system_error&) {
    // With no thread to spare, the attach runs on the caller's thread, bounded only by the
    // connect timeout, rather than not at all.
    RunPendingAttach(client, pending);
  }
  ISC_STATUS result = 0;
  {
    std::unique_lock<std::mutex> lock(pending->Mutex);
    if (!pending->Finished.wait_until(lock, started + std::chrono::seconds(seconds),
                                      [&pending] { return pending->Done; })) {
      pending->Abandoned = true;
      lock.unlock();
      return ReportOwnFailure(status, AttachTimedOut(client, pending->Server));
    }
    result = pending->Result;
  }
  if (status != nullptr) {
    std::memcpy(status, pending->Status, sizeof pending->Status);
  }
  if (handle != nullptr) {
    *handle = pending->Handle;
  }
  if (result == 0) {
    Remote().Add(HandleKind::Database, pending->Handle, {pending->Handle, pending->Server});
    return result;
  }
  // The library's word for an attach that its connect timeout ended.
  constexpr ISC_STATUS ConnectionRejected = 335544421;
  const auto waited = std::chrono::steady_clock::now() - started;
  if (pending->WithConnectTimeout && status != nullptr && status[1] == ConnectionRejected &&
      waited >= std::chrono::seconds(seconds) - std::chrono::milliseconds(500)) {
    return ReportOwnFailure(status, AttachTimedOut(client, pending->Server));
  }
  return result;
}

// Opens the attachment: maps a drive-letter name, refuses a local name that leads through a
// loop of links (on which the engine recurses until the process dies), bounds an attach to a
// server in time (AwaitAttach) and notes the attachment as a remote one.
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
    return entries.isc_attach_database(status, nameLength, name, handle, parameterLength,
                                       parameters);
  }
  const std::string_view given = nameLength > 0
                                     ? std::string_view(name, static_cast<std::size_t>(nameLength))
                                     : std::string_view(name);
  Mapping mapping;
  try {
    mapping = MapDatabaseName(given, client->Setup.Configured, client->Setup.Mapped);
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
      return ReportOwnFailure(status, MappingRefused(mapping.Text));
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
    return entries.isc_attach_database(status, length, passedName, handle, parameterLength,
                                       parameters);
  }

  // A server that never answers holds an attach for the library's own connect timeout (180
  // seconds by default); the bridge's parameter shortens it, unless the caller gave one. That
  // covers only the connect: a server that stops answering later holds the attach for good,
  // so the attach runs on a helper thread that the caller waits for no longer than the limit.
  std::shared_ptr<PendingAttach> pending;
  try {
    pending = std::make_shared<PendingAttach>();
    const std::string_view callerParameters =
        parameters != nullptr
            ? std::string_view(parameters, static_cast<std::size_t>(parameterLength))
            : std::string_view();
    std::optional<std::string> bounded = WithConnectTimeout(callerParameters, seconds);
    if (bounded && bounded->size() > static_cast<std::size_t>(SHRT_MAX)) {
      bounded.reset();
    }
    pending->Name = target;
    pending->NameLength = length;
    pending->WithConnectTimeout = bounded.has_value();
    if (bounded) {
      pending->ParameterLength = static_cast<short>(bounded->size());
      pending->Parameters = std::move(*bounded);
    } else {
      pending->ParameterLength = parameterLength;
      if (parameters != nullptr) {
        pending->Parameters = std::string(callerParameters);
      }
    }
    pending->WantsStatus = status != nullptr;
    pending->WantsHandle = handle != nullptr;
    pending->Handle = handle != nullptr ? *handle : 0;
    pending->Server = server;
  } catch (const std::exception& error) {
    return ReportOwnFailure(status,
                            {MessageSubject + " could not prepare an attach: " + error.what()});
  }
  return AwaitAttach(*client, pending, seconds, status, handle);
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
  return Forward(&ClientEntries::isc_start_multiple, shape, status, handle, count, blocks);
}

// ---- How each row is forwarded ------------------------------------------------------------

// Where a handle stands among a call's arguments, the status vector being argument 0;
// Argument -1 when the call has no handle in that role.
struct HandleAt {
  HandleKind Kind;
  int Argument;
};
constexpr HandleAt None{HandleKind::Database, -1};

// The places of a plain call's handles (see CallShape); InfoLengths: the item-list and buffer
// lengths of an information call, arguments 2 and 4.
struct RowShape {
  HandleAt On;
  HandleAt Issues;
  HandleAt Ends;
  bool InfoLengths;
};

// The shape of every row that is forwarded as it stands; nothing for the rows that are
// written by hand below (a row with neither is a build error).
constexpr std::optional<RowShape> ShapeOf(Row row) {
  constexpr auto db = HandleKind::Database;
  constexpr auto tr = HandleKind::Transaction;
  constexpr auto st = HandleKind::Statement;
  constexpr auto bl = HandleKind::Blob;
  switch (row) {
    case Row::isc_database_info:
      return RowShape{{db, 1}, None, None, true};
    case Row::isc_dsql_execute_immediate:
      return RowShape{{db, 1}, None, None, false};
    case Row::isc_commit_transaction:
    case Row::isc_rollback_transaction:
      return RowShape{{tr, 1}, None, {tr, 1}, false};
    case Row::isc_detach_database:
      return RowShape{{db, 1}, None, {db, 1}, false};
    case Row::isc_dsql_execute:
    case Row::isc_dsql_prepare:
      return RowShape{{st, 2}, None, None, false};
    case Row::isc_dsql_allocate_statement:
      return RowShape{{db, 1}, {st, 2}, None, false};
    case Row::isc_dsql_set_cursor_name:
    case Row::isc_dsql_describe:
    case Row::isc_dsql_describe_bind:
    case Row::isc_dsql_fetch:
      return RowShape{{st, 1}, None, None, false};
    case Row::isc_dsql_sql_info:
      return RowShape{{st, 1}, None, None, true};
    case Row::isc_open_blob:
    case Row::isc_open_blob2:
      return RowShape{{db, 1}, {bl, 3}, None, false};
    case Row::isc_get_segment:
      return RowShape{{bl, 1}, None, None, false};
    case Row::isc_close_blob:
      return RowShape{{bl, 1}, None, {bl, 1}, false};
    case Row::isc_blob_info:
      return RowShape{{bl, 1}, None, None, true};
    // A cancel is what ends a call past its bound: it is never bounded itself.
    case Row::fb_cancel_operation:
      return RowShape{None, None, None, false};
    default:
      return std::nullopt;
  }
}

// The handle argument at `Argument` of `arguments`, as a call's shape names it.
template <int Argument, typename Tuple>
std::optional<HandleArgument> HandleOf(HandleKind kind, const Tuple& arguments) {
  if constexpr (Argument < 0) {
    return std::nullopt;
  } else {
    static_assert(std::is_same_v<std::tuple_element_t<Argument, Tuple>, std::uint32_t*>,
                  "a row's shape names an argument that is no handle");
    return HandleArgument{kind, std::get<Argument>(arguments)};
  }
}

// Row R's behaviour: the plain forward of its shape, unless a specialisation below writes it
// by hand.
template <Row R>
struct Forwarder {
  template <typename... Args>
  static ISC_STATUS Call(ISC_STATUS* status, Args... args) {
    static_assert(ShapeOf(R).has_value(),
                  "a row that is forwarded as it stands needs its shape in ShapeOf");
    constexpr RowShape shape = ShapeOf(R).value();
    const std::tuple<ISC_STATUS*, Args...> all(status, args...);
    const auto on = HandleOf<shape.On.Argument>(shape.On.Kind, all);
    const auto issues = HandleOf<shape.Issues.Argument>(shape.Issues.Kind, all);
    const auto ends = HandleOf<shape.Ends.Argument>(shape.Ends.Kind, all);
    if constexpr (shape.InfoLengths) {
      return Forward(
          RowEntry<R>::Member,
          CallShape{RowEntry<R>::Name,
                    on,
                    issues,
                    ends,
                    {{"item-list length", std::get<2>(all)}, {"buffer length", std::get<4>(all)}}},
          status, args...);
    } else {
      return Forward(RowEntry<R>::Member, CallShape{RowEntry<R>::Name, on, issues, ends}, status,
                     args...);
    }
  }
};

// ---- The rows written by hand ----------------------------------------------------------------

template <>
struct Forwarder<Row::isc_attach_database> {
  static ISC_STATUS Call(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                         isc_db_handle* handle, short parameterLength,
                         const ISC_SCHAR* parameters) {
    return Attach(status, nameLength, name, handle, parameterLength, parameters);
  }
};

// Formats one message into a buffer of 256 bytes, the size the caller relies on: the bridge's
// own messages itself, every other one with Firebird's size-taking formatter. With no message
// left, returns 0 and leaves the buffer and the cursor as they were.
template <>
struct Forwarder<Row::isc_interprete> {
  static ISC_LONG Call(ISC_SCHAR* buffer, const ISC_STATUS** cursor) {
    if (const auto own = InterpretOwnMessage(buffer, cursor)) {
      return *own;
    }
    const Client* client = ReadyClient.load(std::memory_order_acquire);
    if (client == nullptr || buffer == nullptr || cursor == nullptr || *cursor == nullptr) {
      return 0;
    }
    return client->Entries.fb_interpret(buffer, static_cast<unsigned int>(CallerMessageBufferSize),
                                        cursor);
  }
};

// Memory that the library handed out exists only once the library is loaded.
template <>
struct Forwarder<Row::isc_free> {
  static ISC_LONG Call(ISC_SCHAR* block) {
    const Client* client = ReadyClient.load(std::memory_order_acquire);
    return client != nullptr ? client->Entries.isc_free(block) : 0;
  }
};

template <>
struct Forwarder<Row::isc_start_multiple> {
  static ISC_STATUS Call(ISC_STATUS* status, isc_tr_handle* handle, short count, void* blocks) {
    return StartMultiple(status, handle, count, blocks);
  }
};

// Option 2 (DSQL_drop) ends the statement; the others keep it.
template <>
struct Forwarder<Row::isc_dsql_free_statement> {
  static ISC_STATUS Call(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short option) {
    constexpr unsigned short Drop = 2;
    CallShape shape{"isc_dsql_free_statement", Statement(statement)};
    if (option == Drop) {
      shape.Ends = Statement(statement);
    }
    return Forward(&ClientEntries::isc_dsql_free_statement, shape, status, statement, option);
  }
};

// The date conversions have no status vector: when the library cannot be loaded they leave
// their output as it was.
template <>
struct Forwarder<Row::isc_decode_date> {
  static void Call(const ISC_QUAD* date, void* time) {
    if (const Client* client = Connect(nullptr)) {
      client->Entries.isc_decode_date(date, time);
    }
  }
};

template <>
struct Forwarder<Row::isc_encode_date> {
  static void Call(const void* time, ISC_QUAD* date) {
    if (const Client* client = Connect(nullptr)) {
      client->Entries.isc_encode_date(time, date);
    }
  }
};

// Writes the client library's version text; an empty text when the library cannot be loaded
// or lacks the call (the caller gives no size, so nothing longer is written).
template <>
struct Forwarder<Row::isc_get_client_version> {
  static void Call(ISC_SCHAR* buffer) {
    const Client* client = Connect(nullptr);
    if (client != nullptr && client->Entries.isc_get_client_version != nullptr) {
      client->Entries.isc_get_client_version(buffer);
    } else if (buffer != nullptr) {
      *buffer = '\0';
    }
  }
};

// Formats one message into a buffer of `size` bytes: the bridge's own messages itself, every
// other one with Firebird's formatter. With no message left, returns 0 and leaves the buffer
// and the cursor as they were.
template <>
struct Forwarder<Row::fb_interpret> {
  static ISC_LONG Call(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** cursor) {
    if (const auto own = InterpretOwnMessage(buffer, size, cursor)) {
      return *own;
    }
    const Client* client = ReadyClient.load(std::memory_order_acquire);
    if (client == nullptr || buffer == nullptr || cursor == nullptr || *cursor == nullptr) {
      return 0;
    }
    return client->Entries.fb_interpret(buffer, size, cursor);
  }
};

// Writes the SQLSTATE of a status vector: five characters and a NUL. The bridge's own
// failures, when the library is not there to say, are "HY000", a general error.
template <>
struct Forwarder<Row::fb_sqlstate> {
  static void Call(ISC_SCHAR* sqlstate, const ISC_STATUS* status) {
    const Client* client = ReadyClient.load(std::memory_order_acquire);
    if (client != nullptr && client->Entries.fb_sqlstate != nullptr) {
      client->Entries.fb_sqlstate(sqlstate, status);
    } else if (sqlstate != nullptr) {
      std::memcpy(sqlstate, "HY000", 6);
    }
  }
};

}  // namespace

}  // namespace bridge

// ---- The exports ---------------------------------------------------------------------------

extern "C" {

// Every export but the variadic one is generated from its row and does what its Forwarder
// says.
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  result IBAPI_CALL name parameters { return bridge::Forwarder<bridge::Row::name>::Call arguments; }
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  result IBAPI_CALL_VARIADIC name parameters;
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  result IBAPI_CALL name parameters { return bridge::Forwarder<bridge::Row::name>::Call arguments; }
#include "interface/OptionalCalls.def"

// Reads the (database handle address, parameter length, parameters) triples of the variable
// arguments into transaction blocks and starts them all with isc_start_multiple, which refuses
// a count below 1 in its own words.
ISC_STATUS IBAPI_CALL_VARIADIC isc_start_transaction(ISC_STATUS* status, isc_tr_handle* handle,
                                                     short count, ...) {
  std::vector<TTransactionBlock> blocks;
  va_list arguments;
  // The interface fixes this signature, with a short as the last named parameter. -Wvarargs
  // warns because a short undergoes default promotion, so the language leaves open where
  // va_start finds the variable arguments after it. Every calling convention this bridge is
  // built for passes a short in a full int-sized slot, exactly as it passes the promoted int
  // that a variadic caller pushes, and va_start is the compiler's own builtin that knows that
  // layout: the triples are read where every caller put them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  va_start(arguments, count);
#pragma GCC diagnostic pop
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

}  // extern "C"

// Each export has exactly the signature that the program's declarations give it.
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  static_assert(std::is_same_v<decltype(&name), name##_t>);
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  static_assert(std::is_same_v<decltype(&name), name##_t>);
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  static_assert(std::is_same_v<decltype(&name), name##_t>);
#include "interface/OptionalCalls.def"

// The build reads the export list from the same rows with a pattern (clientlib/CMakeLists.txt);
// a row it missed would be defined here and yet not exported.
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) +1
constexpr int OptionalCallCount = 0
#include "interface/OptionalCalls.def"
    ;
static_assert(OptionalCallCount == IBAPITEST_EXPORTED_OPTIONAL_CALLS,
              "the build's export list lacks a row of OptionalCalls.def");
