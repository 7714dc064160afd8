// The time bound on calls to a server: a call that has not returned after the settings'
// timeout is aborted from a watchdog thread and fails with the bridge's own text.
#pragma once

#include <optional>
#include <string>

#include "clientlib/bridge/ClientStart.h"
#include "clientlib/bridge/RemoteAttachments.h"
#include "interface/ClientInterface.h"

namespace bridge {

// A call that Bounded makes, held by reference: the callable must outlive the Bounded call
// (a lambda written in its argument list does).
class CallRef {
 public:
  // Not explicit: a lambda is passed where a CallRef is taken.
  template <typename Call>
  CallRef(const Call& call)
      : call_(&call), invoke_([](const void* held) -> ISC_STATUS {
          return (*static_cast<const Call*>(held))();
        }) {}

  ISC_STATUS operator()() const { return invoke_(call_); }

 private:
  const void* call_;
  ISC_STATUS (*invoke_)(const void*);
};

// The bridge's text for a call to `server` that it ended at the time limit; `outcome` says
// what became of the connection.
Messages TimedOut(const Client& client, const std::string& server,
                  const std::string& outcome = "the connection was closed");

// Runs `call`, which works on `attachment`; when it has not returned after the timeout, a
// watchdog thread shuts down the socket that the call waits on (where the system cannot tell
// which, it aborts the attachment's operation), which ends the call at once and leaves the
// connection broken. A call so ended fails with the bridge's text in `status`, whatever the
// library answered once its connection broke (a detach then answers success);
// `libraryResult` gets the library's own answer, which says what became of the handles. Calls on
// attachments in the caller's own process, and every call with no timeout, run as they are.
ISC_STATUS Bounded(const Client& client, const std::optional<RemoteAttachment>& attachment,
                   ISC_STATUS* status, ISC_STATUS& libraryResult, CallRef call);

}  // namespace bridge
