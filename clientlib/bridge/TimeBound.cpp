// Bounds a call to a server in time with a watchdog thread that, once the timeout has passed,
// shuts down the socket that the call waits on.
#include "clientlib/bridge/TimeBound.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "clientlib/bridge/Host.h"
#include "clientlib/bridge/OwnStatus.h"

namespace bridge {

namespace {

std::string Seconds(unsigned seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

Messages TimedOut(const Client& client, const std::string& server, const std::string& outcome) {
  return {"The server \"" + server + "\" did not answer within " +
              Seconds(TimeoutOf(client.Setup.Configured)) + "; " + outcome + ".",
          client.Setup.SettingsPath.empty()
              ? "The time limit is the \"timeout =\" setting of a settings file gds32.conf (0 "
                "for none); " +
                    LookedFor(client.Setup) + "."
              : "The time limit is the \"timeout =\" setting of \"" + client.Setup.SettingsPath +
                    "\" (0 for none)."};
}

ISC_STATUS Bounded(const Client& client, const std::optional<RemoteAttachment>& attachment,
                   ISC_STATUS* status, ISC_STATUS& libraryResult, CallRef call) {
  const unsigned seconds = TimeoutOf(client.Setup.Configured);
  const fb_cancel_operation_t cancel = client.Entries.fb_cancel_operation;
  if (!attachment || seconds == 0 || cancel == nullptr) {
    libraryResult = call();
    return libraryResult;
  }
  const std::optional<long> caller = host::CurrentThread();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool cancelled = false;
  std::thread watchdog;
  try {
    watchdog = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      std::chrono::milliseconds wait = std::chrono::seconds(seconds);
      while (!finished.wait_for(lock, wait, [&] { return done; })) {
        // Under the lock, so that the call's end cannot slip past and an attachment that is
        // idle again is never touched. A call that ends by itself before anything was done
        // to its connection answers as the library does.
        const host::SocketWait found =
            caller ? host::ShutDownSocketsAwaitedBy(*caller) : host::SocketWait::Unknown;
        cancelled = cancelled || found != host::SocketWait::NotWaiting;
        if (found != host::SocketWait::Unknown) {
          // The socket that the call waits on is shut down under it, which ends the wait as
          // the library's abort does, but stays open: the library's abort also closes it,
          // and a call that has read its number but not yet begun to wait then waits on
          // whatever file takes the number next (another thread's new connection), for as
          // long as that stays silent. A call not yet waiting, or waiting for another
          // call on its attachment to end, is looked at again shortly.
          wait = std::chrono::milliseconds(50);
          continue;
        }
        // With no way to tell what the call waits on, the library aborts the attachment's
        // operation; an abort that reaches it before its call blocks on the connection frees
        // nothing, so it is sent again each second until the call has returned.
        ISC_STATUS ignored[StatusVectorLength] = {};
        isc_db_handle handle = attachment->Database;
        cancel(ignored, &handle, fb_cancel_abort);
        wait = std::chrono::seconds(1);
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

}  // namespace bridge
