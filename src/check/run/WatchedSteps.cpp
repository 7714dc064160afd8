// The watched run's frame: its start and end, the watchdog's actions, the interrupt, and the
// diagnosis stage with the attaches it makes again.
#include "check/run/WatchedSteps.h"

#include <tuple>

#include "check/run/AttachmentLedger.h"
#include "check/run/DatabaseStates.h"
#include "check/run/HealthFindings.h"
#include "check/run/TimeoutPolicy.h"

namespace check {

Report WatchedSteps::Go(Part part) {
  support::Watchdog watchdog(
      std::chrono::seconds(options_.TimeoutSeconds), [this] { OnLimit(); }, [this] { Overrun(); });
  watchdog_ = &watchdog;
  const bool ready =
      part == Part::Target ? client_ != nullptr && client_->Ready() : Load() && ResolveNames();
  if (ready && part != Part::Load) {
    const bool attached = Attach();
    FindBehind();
    NoteAttach(attached);
    if (!attached) {
      DiagnoseAttach();
    } else if (Info() && Transaction()) {
      Describe();
      Detach();
    }
  } else if (!ready) {
    Diagnose(DiagnoseLibrary(record_.Snapshot()));
  }
  CloseAfterInterrupt();
  watchdog_ = nullptr;
  return record_.Snapshot();
}

// The calls found by the resolve, for later targets' runs.
void WatchedSteps::KeepCalls(LoadedClient& client) const {
  client.Calls = formatters_;
  client.Cancel = cancel_;
  client.ExecImmed2 = execImmed2_;
}

// On the interrupting thread; see Interruption::Interrupt.
InterruptedRun WatchedSteps::Interrupt(int signal, const std::string& signalName) {
  InterruptedRun interrupted;
  record_.With([&](Report& report, const StepUnderWay& step) {
    if (MarkInterrupted(report, step, signal, signalName, interrupted)) {
      record_.Interrupted.store(true);
    }
    interrupted.State = report;
  });
  if (record_.Interrupted.load() && inCall_.load()) {
    CancelCall();
  }
  return interrupted;
}

// On the watchdog's or the interrupting thread: aborts the open attachment's connection,
// which frees a call blocked on it. True when it was asked to.
bool WatchedSteps::CancelCall() {
  const isc_db_handle open = cancellable_.load();
  if (cancel_ != nullptr && open != 0) {
    StatusVector status = {};
    isc_db_handle handle = open;
    cancel_(status, &handle, fb_cancel_abort);
    return true;
  }
  return false;
}

// On the watchdog's thread, at the limit of the step under way: notes what it was doing,
// then aborts its attachment's connection where that can be done.
void WatchedSteps::OnLimit() {
  const auto [step, call, thread] = record_.With([](Report&, const StepUnderWay& now) {
    return std::tuple<Step, std::string, long>(
        now.Current, now.Call != nullptr ? now.Call : "the call", now.CallThread);
  });
  std::string note =
      LimitNote(step, call, options_.Library, cancellable_.load() != 0, cancel_ != nullptr, thread);
  const bool aborted = CanAbortAtLimit(step) && CancelCall();
  record_.With([&](Report&, StepUnderWay& now) {
    now.LimitNote = std::move(note);
    now.Aborted = aborted;
  });
}

// On the watchdog's thread, while the steps' thread is still inside the library.
void WatchedSteps::Overrun() {
  const auto [report, step] = record_.With([this](Report& now, const StepUnderWay& under) {
    MarkOverrun(now, under, options_.TimeoutSeconds, OverrunGraceSeconds);
    // An attach that never returned: the network's causes from the probe made beside it.
    if (under.Current == Step::Attach && attachProbe_ && !record_.Interrupted.load()) {
      if (const std::optional<diagnosis::NetworkPathResult> network = attachProbe_->Result()) {
        ApplyDiagnosis(now, DiagnoseUnfinishedAttach(now, *network));
      }
    }
    return std::pair<Report, Step>(now, under.Current);
  });
  if (onOverrun_) {
    onOverrun_(report, step);
  }
}

// After an interrupt: rolls back and detaches what the run left open, unwatched (the
// interrupting thread bounds the program's end), so that an embedded engine shuts down
// cleanly and the next run opens the same database at once.
void WatchedSteps::CloseAfterInterrupt() {
  if (!record_.Interrupted.load()) {
    return;
  }
  StatusVector status = {};
  if (transaction_ != 0) {
    ibprocs::isc_rollback_transaction(status, &transaction_);
  }
  if (database_ != 0 && ibprocs::isc_detach_database(status, &database_) == 0) {
    NoteDetached();
  }
}

// Counts the attach for the program's end (AttachmentLedger), once the library behind a
// bridge is known: a client that names Firebird, or a bridge that names what it forwards to.
void WatchedSteps::NoteAttach(bool attached) {
  if (!attached) {
    NoteFailedAttach();
    return;
  }
  const LibraryFacts library = record_.Snapshot().Library;
  const bool firebird =
      library.Behind.has_value() ||
      (library.ClientVersion && library.ClientVersion->find("Firebird") != std::string::npos);
  NoteAttached(options_.Database, firebird);
}

// Adds what the diagnosis found to the report; nothing after an interrupt.
void WatchedSteps::Diagnose(DiagnosisResult result) {
  if (!record_.Interrupted.load()) {
    record_.With(
        [&](Report& report, const StepUnderWay&) { ApplyDiagnosis(report, std::move(result)); });
  }
}

void WatchedSteps::DiagnoseAttach() {
  if (!record_.Interrupted.load()) {
    // The stage plans the retries and names the causes; the run makes the attaches again
    // itself, under its own watch, and hands back their outcomes.
    PendingAttachDiagnosis pending =
        GatherFailedAttach(record_.Snapshot(), options_.TimeoutSeconds, options_.NoRetry);
    std::vector<diagnosis::RetryOutcome> made;
    while (const std::optional<int> seconds = NextRetrySeconds(pending, made)) {
      made.push_back(RetryAttach(pending.Attempts[made.size()].Config, *seconds));
    }
    Diagnose(NameFailedAttachCauses(std::move(pending), made));
  }
  password_.reset();
}

void WatchedSteps::Describe() {
  if (!record_.Interrupted.load()) {
    Diagnose(DescribeConnection(record_.Snapshot(), connectionAnswer_));
    // The health's warnings after the connection's findings, with no call of their own.
    record_.With([](Report& report, const StepUnderWay&) {
      for (Finding& finding : JudgeHealth(report.Database.Health)) {
        report.Diagnosis.push_back(std::move(finding));
      }
    });
  }
}

// The description's query, made in the transaction step's own transaction before its
// rollback, so that it needs no transaction of its own: through a server one exchange where
// the library has isc_dsql_exec_immed2. Where the header page gave no states, the same
// statement reads them from MON$DATABASE (a statement of their own when the connection query
// is off). Its time is left out of the step's. What fails leaves the answer unknown and the
// step going on; nothing is asked after an interrupt.
void WatchedSteps::QueryForDescription() {
  const ConnectionAsk ask{options_.ConnectionQuery, record_.With([](Report& report, auto&) {
                            return NeedsDatabaseStates(report.Database.Health);
                          })};
  if (!ask.Any() || record_.Interrupted.load()) {
    return;
  }
  const RunClock::time_point started = RunClock::now();
  watchedExpired_ = false;
  connectionAnswer_ = QueryConnection(
      &database_, &transaction_, execImmed2_,
      [this](const char* name, const auto& call) { return Watched(name, call).first == 0; }, ask);
  record_.With([this](Report& report, auto&) {
    KeepDatabaseStates(connectionAnswer_, report.Database.Health);
  });
  // A query that ran into the limit stays in the step's time: the step then ran past it.
  if (!watchedExpired_) {
    record_.LeaveOut(RunClock::now() - started);
  }
}

// The attach made again with the configuration item `config`, as the same user with the same
// password, at most `seconds` to connect; what it opens is detached from at once.
diagnosis::RetryOutcome WatchedSteps::RetryAttach(const std::string& config, int seconds) {
  const RunClock::time_point started = RunClock::now();
  const std::string parameters =
      AttachParametersWithConfig(options_.User, password_, seconds, config);
  isc_db_handle handle = 0;
  const auto [result, codes] = Watched("isc_attach_database", [&](ISC_STATUS* status) {
    return ibprocs::isc_attach_database(status, 0, options_.Database.c_str(), &handle,
                                        static_cast<short>(parameters.size()), parameters.data());
  });
  if (handle != 0) {
    NoteAttached(options_.Database, false);
    if (Watched("isc_detach_database", [&](ISC_STATUS* status) {
          return ibprocs::isc_detach_database(status, &handle);
        }).first == 0) {
      NoteDetached();
    }
  }
  return {result == 0, result == 0 ? std::vector<std::int64_t>() : codes, ElapsedSince(started)};
}

}  // namespace check
