// The generic forwarding of a call that takes a status vector first: the negative-length
// check, the start-up, the time bound on a call to a server, and the handles it issues or ends
// noted in the registry of remote attachments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "clientlib/bridge/BridgeSetup.h"
#include "clientlib/bridge/ClientEntries.h"
#include "clientlib/bridge/ClientStart.h"
#include "clientlib/bridge/OwnStatus.h"
#include "clientlib/bridge/RemoteAttachments.h"
#include "clientlib/bridge/TimeBound.h"
#include "clientlib/bridge/rules/NegativeLengths.h"
#include "interface/ClientInterface.h"

namespace bridge {

// A handle argument of a call, read through its address when the call is made.
struct HandleArgument {
  HandleKind Kind;
  const std::uint32_t* Address;
};

// What the bridge needs to know of a call beyond its entry point: the handle that names the
// attachment it works on, a handle it issues or ends (when it succeeds), its lengths that
// the library must not see negative, and the setting that bounds it in time.
// Made in the call's own expression, so that its lengths live as long as the call.
struct CallShape {
  explicit CallShape(const char* name, std::optional<HandleArgument> on = std::nullopt,
                     std::optional<HandleArgument> issues = std::nullopt,
                     std::optional<HandleArgument> ends = std::nullopt,
                     std::initializer_list<NamedLength> lengths = {}, Limit bound = Limit::Answer)
      : Name(name), On(on), Issues(issues), Ends(ends), Lengths(lengths), Bound(bound) {}

  const char* Name;
  std::optional<HandleArgument> On;
  std::optional<HandleArgument> Issues;
  std::optional<HandleArgument> Ends;
  std::initializer_list<NamedLength> Lengths;
  Limit Bound;  // the setting that bounds the call in time
};

// The attachment to a server that the handle `on` belongs to; nothing when the call names no
// handle, the handle is 0 or it belongs to no attachment to a server.
inline std::optional<RemoteAttachment> AttachmentOf(const std::optional<HandleArgument>& on) {
  if (!on || on->Address == nullptr || *on->Address == 0) {
    return std::nullopt;
  }
  return Remote().Find(on->Kind, *on->Address);
}

// Admits a call: refuses a negative length among its lengths, and starts the client library.
// The started library, or null with the bridge's text in `status`.
inline const Client* Admit(const CallShape& shape, ISC_STATUS* status) {
  const std::string refusal = NegativeLengthRefusal(shape.Name, shape.Lengths);
  if (!refusal.empty()) {
    ReportOwnFailure(status, {MessageSubject + " refused a call:", refusal});
    return nullptr;
  }
  return StartClientLibrary(status);
}

// Notes the handles that a call left, as the library's own answer `libraryResult` says: when it
// succeeded, the handle it issued belongs to `attachment` (nothing is noted when the call works
// on no remote attachment), and `ending`, the handle it ended as read before the call, is
// forgotten.
inline void NoteHandles(const CallShape& shape, const std::optional<RemoteAttachment>& attachment,
                        ISC_STATUS libraryResult, std::uint32_t ending) {
  if (libraryResult != 0) {
    return;
  }
  if (attachment && shape.Issues && shape.Issues->Address != nullptr) {
    Remote().Add(shape.Issues->Kind, *shape.Issues->Address, *attachment);
  }
  if (shape.Ends) {
    Remote().Remove(shape.Ends->Kind, ending);
  }
}

// Forwards a call that takes a status vector first, once it is admitted: a call on a remote
// attachment is bounded in time, and the handles it issues or ends are noted.
template <typename Function, typename... Args>
ISC_STATUS Forward(Function ClientEntries::*entry, const CallShape& shape, ISC_STATUS* status,
                   Args... args) {
  const Client* client = Admit(shape, status);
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
  const ISC_STATUS result = Bounded(
      *client, attachment, status, libraryResult, [&] { return function(status, args...); },
      shape.Bound);
  NoteHandles(shape, attachment, libraryResult, ending);
  return result;
}

inline HandleArgument Database(const isc_db_handle* handle) {
  return {HandleKind::Database, handle};
}
inline HandleArgument Transaction(const isc_tr_handle* handle) {
  return {HandleKind::Transaction, handle};
}
inline HandleArgument Statement(const isc_stmt_handle* handle) {
  return {HandleKind::Statement, handle};
}

}  // namespace bridge
