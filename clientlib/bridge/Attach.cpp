// Opens an attachment for the caller; an attach to a server runs on a kept helper thread that
// the caller waits for no longer than the timeout.
#include "clientlib/bridge/Attach.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "clientlib/bridge/BridgeSetup.h"
#include "clientlib/bridge/ClientStart.h"
#include "clientlib/bridge/Forwarding.h"
#include "clientlib/bridge/Host.h"
#include "clientlib/bridge/OwnStatus.h"
#include "clientlib/bridge/RemoteAttachments.h"
#include "clientlib/bridge/TimeBound.h"
#include "clientlib/bridge/rules/Places.h"
#include "clientlib/bridge/rules/ServerAttach.h"
#include "interface/ClientCodes.h"

namespace bridge {

namespace {

// One attach to a server, made on a helper thread with copies of everything that it reads and
// writes: the name, the parameters, a status vector and a handle of its own. The caller waits
// for it up to the time limit, then answers by itself; at the same deadline the timer thread
// shuts down the connection that the attach waits on, so that it ends at once and opens
// nothing (the library's exit handler would otherwise wait for it for good). Where the system
// cannot tell what the attach waits on, it goes on alone: it never touches the caller's status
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
  Watch::Clock::time_point Deadline;
  StatusVector Status = {};
  isc_db_handle Handle = 0;

  std::mutex Mutex;
  std::condition_variable Finished;
  // Under Mutex: the attach returned (with Result, and Ended when the timer thread ended it),
  // or the caller gave up on it.
  bool Done = false;
  bool Abandoned = false;
  bool Ended = false;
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
  // No handle to abort the attach with: only its connection can be shut down.
  Watch watch(attach.Deadline, 0, nullptr);
  const ISC_STATUS result = client.Entries.isc_attach_database(
      attach.WantsStatus ? attach.Status : nullptr, attach.NameLength, attach.Name.c_str(),
      attach.WantsHandle ? &attach.Handle : nullptr, attach.ParameterLength,
      attach.Parameters ? attach.Parameters->data() : nullptr);
  const bool ended = watch.Ended();
  bool abandoned = false;
  {
    const std::lock_guard<std::mutex> lock(attach.Mutex);
    abandoned = attach.Abandoned;
    attach.Ended = ended;
    if (!abandoned && !ended && attach.WantsStatus) {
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
  // An attach that the timer thread ended is answered as given up, even should it have opened
  // its attachment just before.
  if ((abandoned || ended) && result == 0 && attach.Handle != 0) {
    EndAbandonedAttachment(client, attach.Handle, attach.Server);
  }
}

// The helper threads of attaches to servers, kept once started: a helper that has made its
// attach waits for the next, so that a program making many attaches starts as many helpers as
// attaches run at once (and those still stuck past their deadline), not one an attach. Never
// destroyed, since its helpers wait on it while the process ends.
class AttachHelpers {
 public:
  static AttachHelpers& Instance() {
    static AttachHelpers& instance = *new AttachHelpers;
    return instance;
  }

  // Hands `pending` to a waiting helper, or to a new one. Raises std::system_error when no
  // thread can be started; nothing is then queued.
  void Start(const Client& client, const std::shared_ptr<PendingAttach>& pending) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Each queued attach has a waiting helper of its own.
      if (waiting_ > queued_.size()) {
        queued_.push_back({&client, pending});
        wake_.notify_one();
        return;
      }
    }
    std::thread([this, &client, first = pending]() mutable {
      RunPendingAttach(client, first);
      // The helper lives on: it keeps nothing of its first attach.
      first.reset();
      Serve();
    }).detach();
  }

 private:
  struct Queued {
    const Client* Caller = nullptr;
    std::shared_ptr<PendingAttach> Attach;
  };

  AttachHelpers() = default;

  // A helper's life after its first attach: waits for the next one, makes it, for good.
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++waiting_;
      wake_.wait(lock, [this] { return !queued_.empty(); });
      --waiting_;
      Queued next = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      RunPendingAttach(*next.Caller, next.Attach);
      next = {};
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t waiting_ = 0;    // under mutex_
  std::deque<Queued> queued_;  // under mutex_
};

// Starts `pending` on a helper thread and waits for it at most `seconds`; answers the caller
// in `status` and `handle` with the library's outcome, or with the bridge's text when the time
// ran out (the handle then stays as it was).
ISC_STATUS AwaitAttach(const Client& client, const std::shared_ptr<PendingAttach>& pending,
                       unsigned seconds, ISC_STATUS* status, isc_db_handle* handle) {
  const auto started = std::chrono::steady_clock::now();
  pending->Deadline = started + std::chrono::seconds(seconds);
  try {
    AttachHelpers::Instance().Start(client, pending);
  } catch (const std::system_error&) {
    // With no thread to spare, the attach runs on the caller's thread, bounded only by the
    // connect timeout, rather than not at all.
    RunPendingAttach(client, pending);
  }
  ISC_STATUS result = 0;
  {
    std::unique_lock<std::mutex> lock(pending->Mutex);
    // An attach that the timer thread ended just before this wait saw the deadline pass
    // answers as one given up.
    if (!pending->Finished.wait_until(lock, pending->Deadline,
                                      [&pending] { return pending->Done; }) ||
        pending->Ended) {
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
    return result;
  }
  // The library's word for an attach that its connect timeout ended.
  constexpr ISC_STATUS ConnectionRejected = client_codes::isc_connect_reject;
  const auto waited = std::chrono::steady_clock::now() - started;
  if (pending->WithConnectTimeout && status != nullptr && status[1] == ConnectionRejected &&
      waited >= std::chrono::seconds(seconds) - std::chrono::milliseconds(500)) {
    return ReportOwnFailure(status, AttachTimedOut(client, pending->Server));
  }
  return result;
}

}  // namespace

ISC_STATUS Attach(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                  isc_db_handle* handle, short parameterLength, const ISC_SCHAR* parameters) {
  // Admitted as every forwarded call is; the shape is made in the call's own expression, so
  // that its lengths live as long as the call.
  const Client* client =
      Admit(CallShape{"isc_attach_database",
                      std::nullopt,
                      Database(handle),
                      std::nullopt,
                      {{"name length", nameLength}, {"parameter-buffer length", parameterLength}}},
            status);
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
  if (server.empty()) {
    // The engines of processes that share a database file must share their lock folder too.
    const char* lockFolder = host::Environment("FIREBIRD_LOCK");
    std::string claimRefusal;
    try {
      claimRefusal = host::ClaimDatabaseFile(target, lockFolder != nullptr ? lockFolder : "");
    } catch (const std::exception& error) {
      claimRefusal = std::string("Its claim could not be made: ") + error.what();
    }
    if (!claimRefusal.empty()) {
      return ReportOwnFailure(
          status, {MessageSubject + " refused to open \"" + target + "\":", claimRefusal});
    }
  }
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
  const ISC_STATUS result = AwaitAttach(*client, pending, seconds, status, handle);
  // The handle it issued belongs to the new attachment itself.
  if (handle != nullptr) {
    NoteHandles(CallShape{"isc_attach_database", std::nullopt, Database(handle)},
                RemoteAttachment{*handle, server}, result, 0);
  }
  return result;
}

}  // namespace bridge
