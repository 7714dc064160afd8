// The time bound on calls to a server: one timer thread for the process ends a call that has
// not returned by its deadline, and the call fails with the bridge's own text.
#pragma once

#include <chrono>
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

// One call that the timer thread watches, from its construction on the thread that makes the
// call until Ended (or its destruction). Once `deadline` has passed, the timer thread shuts
// down the sockets that the thread waits on in the system, looking again every 50 ms until
// the call has returned: that ends the wait at once and leaves the connection broken. Where
// the system does not tell what a thread waits on, it aborts the operation of `database`
// (when not 0) with the library's `cancel`, each second; with neither, the call runs on.
// Arming costs two short locks and no thread start; the timer thread is woken only when the
// new deadline is nearer than the one it sleeps for. When the timer thread cannot be started,
// the call is not watched and runs unbounded rather than not at all.
class Watch {
 public:
  using Clock = std::chrono::steady_clock;

  Watch(Clock::time_point deadline, isc_db_handle database, fb_cancel_operation_t cancel);
  ~Watch() { Ended(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Stops watching (waiting for an action of the timer thread on the call in progress) and
  // tells whether the timer thread did anything to the call's connection. The call must have
  // returned.
  bool Ended();

 private:
  friend class Timer;

  // All under the timer's lock while the watch is armed.
  long thread_ = 0;
  bool hasThread_ = false;
  Clock::time_point next_;  // when the timer thread looks at the call next
  isc_db_handle database_;
  fb_cancel_operation_t cancel_;
  bool acted_ = false;
  bool armed_ = false;
  Watch* previous_ = nullptr;
  Watch* following_ = nullptr;
};

// Which setting bounds a call: `timeout` the calls that the server must answer at once (the
// attach, the detach, the information, transaction, prepare and blob calls),
// `statement_timeout` a statement's execution and its fetches, whose work may take long.
enum class Limit { Answer, Statement };

// The seconds that `limit` gives a call, 0 for none.
unsigned SecondsOf(const Client& client, Limit limit);

// The bridge's text for a call to `server` that it ended at the time limit; `outcome` says
// what became of the connection.
Messages TimedOut(const Client& client, const std::string& server,
                  const std::string& outcome = "the connection was closed",
                  Limit limit = Limit::Answer);

// Runs `call`, which works on `attachment`, under a Watch with `limit`'s seconds as its deadline. A
// call that the timer thread ended fails with the bridge's text in `status`, whatever the
// library answered once its connection broke (a detach then answers success); `libraryResult`
// gets the library's own answer, which says what became of the handles. Calls on attachments
// in the caller's own process, and every call with no timeout, run as they are.
ISC_STATUS Bounded(const Client& client, const std::optional<RemoteAttachment>& attachment,
                   ISC_STATUS* status, ISC_STATUS& libraryResult, CallRef call,
                   Limit limit = Limit::Answer);

}  // namespace bridge
