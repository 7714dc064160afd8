// One check of a target as a sequence of steps, each client call watched against the timeout
// and reachable from an interrupt; the run's entry points are in CheckRun.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/run/AttachProbe.h"
#include "check/run/CheckRun.h"
#include "check/run/ConnectionQuery.h"
#include "check/run/Diagnose.h"
#include "check/run/RunRecord.h"
#include "check/run/TimeoutPolicy.h"
#include "check/run/Watchdog.h"
#include "ibprocs/ibprocs.h"

namespace check {

// What a run does: the load and the resolve only, the target's steps on a library loaded
// before, or both.
enum class Part { Load, Target, Whole };

// Not thread-safe but for Interrupt, which another thread may call while Go runs.
class WatchedSteps {
 public:
  // `client` is the library loaded before, for Part::Target; null otherwise.
  WatchedSteps(const Options& options, const PasswordSource& password, Progress& progress,
               const OverrunHandler& onOverrun, const LoadedClient* client = nullptr)
      : options_(options),
        passwordSource_(password),
        onOverrun_(onOverrun),
        record_(StartingReport(options, client), progress),
        client_(client) {
    if (client != nullptr) {
      formatters_ = client->Calls;
      cancel_ = client->Cancel;
      execImmed2_ = client->ExecImmed2;
    }
  }

  Report Go(Part part = Part::Whole);

  // The calls found by the resolve, for later targets' runs.
  void KeepCalls(LoadedClient& client) const;

  // On the interrupting thread; see Interruption::Interrupt.
  InterruptedRun Interrupt(int signal, const std::string& signalName);

 private:
  // ---- Watched calls ------------------------------------------------------------------------

  struct WatchedResult {
    ISC_STATUS Result = 0;
    bool Expired = false;  // the watchdog's limit passed while it ran
  };

  // Makes one client call under the watchdog, writing its status into `status`; nothing, with
  // no call made, when an interrupt came first.
  template <typename ClientCall>
  std::optional<WatchedResult> MakeWatched(const char* name, StatusVector& status,
                                           ClientCall& call) {
    // Marked before the interrupt is looked at, so that an interrupt either stops the call here
    // or sees it running and aborts it.
    inCall_.store(true);
    if (record_.Interrupted.load()) {
      inCall_.store(false);
      return std::nullopt;
    }
    record_.SetCall(name);
    watchdog_->Arm(std::chrono::seconds(OverrunGraceSeconds));
    const ISC_STATUS result = call(status);
    inCall_.store(false);
    return WatchedResult{result, watchdog_->Disarm()};
  }

  // Makes one client call under the watchdog. True when it passed; otherwise the step has
  // ended, as failed, as timed out or as interrupted (then no call is made after the interrupt).
  template <typename ClientCall>
  bool Call(Step step, const char* name, ClientCall call) {
    StatusVector status = {};
    const std::optional<WatchedResult> made = MakeWatched(name, status, call);
    if (!made || record_.Interrupted.load()) {
      record_.End(step, StepStatus::Interrupted);
      return false;
    }
    const bool expired = made->Expired;
    if (made->Result == 0 && !expired) {
      return true;
    }
    if (RanPastLimit(expired, record_.Elapsed(), options_.TimeoutSeconds)) {
      record_.End(step, StepStatus::Timeout,
                  DescribeTimeout(formatters_, status, step, options_.TimeoutSeconds,
                                  record_.LimitNote(), expired, name));
    } else {
      record_.End(step, StepStatus::Failed, DescribeFailure(formatters_, status));
    }
    return false;
  }

  // On the watchdog's or the interrupting thread: aborts the open attachment's connection,
  // which frees a call blocked on it. True when it was asked to.
  bool CancelCall();

  // On the watchdog's thread, at the limit of the step under way: notes what it was doing,
  // then aborts its attachment's connection where that can be done.
  void OnLimit();

  // On the watchdog's thread, while the steps' thread is still inside the library.
  void Overrun();

  // After an interrupt: rolls back and detaches what the run left open, unwatched (the
  // interrupting thread bounds the program's end), so that an embedded engine shuts down
  // cleanly and the next run opens the same database at once.
  void CloseAfterInterrupt();

  // Counts the attach for the program's end (AttachmentLedger), once the library behind a
  // bridge is known: a client that names Firebird, or a bridge that names what it forwards to.
  void NoteAttach(bool attached);

  // ---- The diagnosis ----------------------------------------------------------------------

  // Adds what the diagnosis found to the report; nothing after an interrupt.
  void Diagnose(DiagnosisResult result);

  void DiagnoseAttach();

  void Describe();

  // The description's query, made in the transaction step's own transaction before its
  // rollback, so that it needs no transaction of its own: through a server one exchange where
  // the library has isc_dsql_exec_immed2, and the database's states from MON$DATABASE where the
  // header page gave none. Its time is left out of the step's. What fails leaves the answer
  // unknown and the step going on; nothing is asked after an interrupt.
  void QueryForDescription();

  // The attach made again with the configuration item `config`, as the same user with the same
  // password, at most `seconds` to connect; what it opens is detached from at once.
  diagnosis::RetryOutcome RetryAttach(const std::string& config, int seconds);

  // Makes one client call under the watchdog, outside any step: its result (non-zero when it
  // failed, or when an interrupt kept it from being made) and its status vector's codes.
  template <typename ClientCall>
  std::pair<ISC_STATUS, std::vector<std::int64_t>> Watched(const char* name, ClientCall call) {
    StatusVector status = {};
    const std::optional<WatchedResult> made = MakeWatched(name, status, call);
    if (!made) {
      return {1, {}};
    }
    watchedExpired_ = watchedExpired_ || made->Expired;
    const ISC_STATUS outcome = made->Result != 0 ? made->Result : made->Expired ? 1 : 0;
    return {outcome, ErrorCodes(status)};
  }

  // ---- The steps ----------------------------------------------------------------------------

  bool Load();

  bool ResolveNames();

  // A bridge loads Firebird's library at its first call, so this looks after the attach.
  void FindBehind();

  bool Attach();

  // A probe of the network path beside an attach still under way after AttachProbeDelay (a
  // working server answers well within it), bounded so that it ends within the run's timeout
  // even where the library's own connect would wait far longer. Makes the probe, with no
  // thread yet, and gives its delay; nothing where no probe is made.
  std::optional<std::chrono::milliseconds> StartAttachProbe();

  bool Info();

  // The shutdown mode and backup state from the header page, in a call of its own made only
  // for an administrator's login (DatabaseStates.h): its failure leaves both unknown and the
  // info step passed.
  void ReadHeaderStates(DatabaseFacts& facts);

  bool Transaction();

  bool Detach();

  const Options& options_;
  const PasswordSource& passwordSource_;
  std::optional<std::string> password_;
  const OverrunHandler& onOverrun_;
  RunRecord record_;
  std::atomic<bool> inCall_{false};  // a client call is under way on the steps' thread

  HMODULE module_ = nullptr;
  Formatters formatters_;
  fb_cancel_operation_t cancel_ = nullptr;
  isc_dsql_exec_immed2_t execImmed2_ = nullptr;
  ConnectionAnswer connectionAnswer_;
  bool watchedExpired_ = false;  // a call made outside the steps ran past its limit
  isc_db_handle database_ = 0;
  isc_tr_handle transaction_ = 0;
  std::atomic<isc_db_handle> cancellable_{0};
  support::Watchdog* watchdog_ = nullptr;
  const LoadedClient* client_ = nullptr;
  // Set once before the attach's call, while no other thread looks, and kept to the run's end:
  // the watchdog's thread reads it while that call hangs.
  std::unique_ptr<AttachProbe> attachProbe_;
};

}  // namespace check
