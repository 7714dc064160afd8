// Bounds calls to a server in time with one timer thread for the process, which, once a
// call's deadline has passed, shuts down the socket that the call waits on.
#include "clientlib/bridge/TimeBound.h"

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

// The calling thread's number, asked of the system once per thread.
std::optional<long> ThisThread() {
  thread_local const std::optional<long> number = host::CurrentThread();
  return number;
}

}  // namespace

// The watched calls, in a list that the one timer thread scans when the nearest deadline it
// knows of has come.
class Timer {
 public:
  // The one timer of the process; never destroyed, since its thread may still act while the
  // process ends.
  static Timer& Instance() {
    static Timer& instance = *new Timer;
    return instance;
  }

  // Links `watch` into the list; leaves it unarmed when the thread cannot be started.
  void Arm(Watch& watch) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return;
      }
      running_ = true;
    }
    watch.previous_ = nullptr;
    watch.following_ = first_;
    if (first_ != nullptr) {
      first_->previous_ = &watch;
    }
    first_ = &watch;
    watch.armed_ = true;
    // A deadline later than the one the thread sleeps for is found when it wakes for that one.
    if (idle_ || watch.next_ < wakeAt_) {
      wake_.notify_one();
    }
  }

  // Unlinks `watch`; waits while the timer thread acts on it, since that holds the lock.
  bool Disarm(Watch& watch) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!watch.armed_) {
      return watch.acted_;
    }
    (watch.previous_ != nullptr ? watch.previous_->following_ : first_) = watch.following_;
    if (watch.following_ != nullptr) {
      watch.following_->previous_ = watch.previous_;
    }
    watch.armed_ = false;
    return watch.acted_;
  }

 private:
  Timer() = default;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const Watch::Clock::time_point now = Watch::Clock::now();
      Watch::Clock::time_point nearest = Watch::Clock::time_point::max();
      for (Watch* watch = first_; watch != nullptr; watch = watch->following_) {
        if (watch->next_ <= now) {
          Act(*watch, now);
        }
        nearest = std::min(nearest, watch->next_);
      }
      idle_ = nearest == Watch::Clock::time_point::max();
      wakeAt_ = nearest;
      if (idle_) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, nearest);
      }
    }
  }

  // Acts on a call past its deadline, under the lock, so that the call's end cannot slip past
  // and a connection that is idle again is never touched. A call that ends by itself before
  // anything was done to its connection answers as the library does.
  static void Act(Watch& watch, Watch::Clock::time_point now) {
    const host::SocketWait found = watch.hasThread_ ? host::ShutDownSocketsAwaitedBy(watch.thread_)
                                                    : host::SocketWait::Unknown;
    if (found != host::SocketWait::Unknown) {
      // The socket that the call waits on is shut down under it, which ends the wait as the
      // library's abort does, but stays open: the library's abort also closes it, and a call
      // that has read its number but not yet begun to wait then waits on whatever file takes
      // the number next (another thread's new connection), for as long as that stays silent.
      // A call not yet waiting, or waiting for another call on its attachment to end, is
      // looked at again shortly.
      watch.acted_ = watch.acted_ || found == host::SocketWait::ShutDown;
      watch.next_ = now + std::chrono::milliseconds(50);
      return;
    }
    if (watch.database_ == 0 || watch.cancel_ == nullptr) {
      // Nothing can end the call: it runs on, and the timer looks at it no more.
      watch.next_ = Watch::Clock::time_point::max();
      return;
    }
    // With no way to tell what the call waits on, the library aborts the attachment's
    // operation; an abort that reaches it before its call blocks on the connection frees
    // nothing, so it is sent again each second until the call has returned.
    ISC_STATUS ignored[StatusVectorLength] = {};
    isc_db_handle handle = watch.database_;
    watch.cancel_(ignored, &handle, fb_cancel_abort);
    watch.acted_ = true;
    watch.next_ = now + std::chrono::seconds(1);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Watch* first_ = nullptr;
  bool running_ = false;
  bool idle_ = true;  // the thread waits with no deadline
  Watch::Clock::time_point wakeAt_ = Watch::Clock::time_point::max();
};

Watch::Watch(Clock::time_point deadline, isc_db_handle database, fb_cancel_operation_t cancel)
    : next_(deadline), database_(database), cancel_(cancel) {
  if (const std::optional<long> thread = ThisThread()) {
    thread_ = *thread;
    hasThread_ = true;
  }
  Timer::Instance().Arm(*this);
}

bool Watch::Ended() { return Timer::Instance().Disarm(*this); }

unsigned SecondsOf(const Client& client, Limit limit) {
  return limit == Limit::Statement ? StatementTimeoutOf(client.Setup.Configured)
                                   : TimeoutOf(client.Setup.Configured);
}

Messages TimedOut(const Client& client, const std::string& server, const std::string& outcome,
                  Limit limit) {
  const std::string setting = limit == Limit::Statement ? "statement_timeout" : "timeout";
  const std::string what = limit == Limit::Statement ? " did not finish the statement within "
                                                     : " did not answer within ";
  return {"The server \"" + server + "\"" + what + Seconds(SecondsOf(client, limit)) + "; " +
              outcome + ".",
          client.Setup.SettingsPath.empty()
              ? "The time limit is the \"" + setting +
                    " =\" setting of a settings file gds32.conf (0 for none); " +
                    LookedFor(client.Setup) + "."
              : "The time limit is the \"" + setting + " =\" setting of \"" +
                    client.Setup.SettingsPath + "\" (0 for none)."};
}

ISC_STATUS Bounded(const Client& client, const std::optional<RemoteAttachment>& attachment,
                   ISC_STATUS* status, ISC_STATUS& libraryResult, CallRef call, Limit limit) {
  const unsigned seconds = SecondsOf(client, limit);
  if (!attachment || seconds == 0) {
    libraryResult = call();
    return libraryResult;
  }
  Watch watch(Watch::Clock::now() + std::chrono::seconds(seconds), attachment->Database,
              client.Entries.fb_cancel_operation);
  libraryResult = call();
  if (watch.Ended()) {
    return ReportOwnFailure(
        status, TimedOut(client, attachment->Server, "the connection was closed", limit));
  }
  return libraryResult;
}

}  // namespace bridge
