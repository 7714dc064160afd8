// The check's steps: load, resolve, attach, info, transaction and detach, each call watched.
#include "check/run/CheckRun.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <tuple>
#include <vector>

#include "check/CheckPlatform.h"
#include "check/run/AttachProbe.h"
#include "check/run/AttachmentLedger.h"
#include "check/run/ClientFailure.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/DatabaseStates.h"
#include "check/run/Diagnose.h"
#include "check/run/HealthFindings.h"
#include "check/run/LibrarySearch.h"
#include "check/run/LoadExplanation.h"
#include "check/run/OptionalCalls.h"
#include "check/run/RunRecord.h"
#include "check/run/TimeoutPolicy.h"
#include "check/run/Watchdog.h"
#include "ibprocs/ibprocs.h"
#include "platform/LoadError.h"

namespace check {

namespace {

using Milliseconds = std::chrono::milliseconds;

// The probe beside a slow attach: when it starts, how long it may take (a connect and a first
// answer; measured on loopback, a few milliseconds), and the room it leaves before the timeout.
constexpr std::chrono::milliseconds AttachProbeDelay(1000);
constexpr std::chrono::milliseconds AttachProbeLimit(2000);
constexpr std::chrono::milliseconds AttachProbeMargin(200);

// What a run does: the load and the resolve only, the target's steps on a library loaded
// before, or both.
enum class Part { Load, Target, Whole };

class Run {
 public:
  // `client` is the library loaded before, for Part::Target; null otherwise.
  Run(const Options& options, const PasswordSource& password, Progress& progress,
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

  Report Go(Part part = Part::Whole) {
    support::Watchdog watchdog(
        std::chrono::seconds(options_.TimeoutSeconds), [this] { OnLimit(); },
        [this] { Overrun(); });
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
  void KeepCalls(LoadedClient& client) const {
    client.Calls = formatters_;
    client.Cancel = cancel_;
    client.ExecImmed2 = execImmed2_;
  }

  // On the interrupting thread; see Interruption::Interrupt.
  InterruptedRun Interrupt(int signal, const std::string& signalName) {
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
  bool CancelCall() {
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
  void OnLimit() {
    const auto [step, call, thread] = record_.With([](Report&, const StepUnderWay& now) {
      return std::tuple<Step, std::string, long>(
          now.Current, now.Call != nullptr ? now.Call : "the call", now.CallThread);
    });
    std::string note = LimitNote(step, call, options_.Library, cancellable_.load() != 0,
                                 cancel_ != nullptr, thread);
    const bool aborted = CanAbortAtLimit(step) && CancelCall();
    record_.With([&](Report&, StepUnderWay& now) {
      now.LimitNote = std::move(note);
      now.Aborted = aborted;
    });
  }

  // On the watchdog's thread, while the steps' thread is still inside the library.
  void Overrun() {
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
  void CloseAfterInterrupt() {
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
  void NoteAttach(bool attached) {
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

  // ---- The diagnosis ----------------------------------------------------------------------

  // Adds what the diagnosis found to the report; nothing after an interrupt.
  void Diagnose(DiagnosisResult result) {
    if (!record_.Interrupted.load()) {
      record_.With(
          [&](Report& report, const StepUnderWay&) { ApplyDiagnosis(report, std::move(result)); });
    }
  }

  void DiagnoseAttach() {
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

  void Describe() {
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
  void QueryForDescription() {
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

  // The attach made again with the configuration item `config`, as the same user with the same
  // password, at most `seconds` to connect; what it opens is detached from at once.
  diagnosis::RetryOutcome RetryAttach(const std::string& config, int seconds) {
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

  // ---- The steps ----------------------------------------------------------------------------

  bool Load() {
    record_.Begin(Step::Load);
    const std::vector<std::string> folders = LibrarySearchFolders();
    const std::vector<std::string> searched = SearchedFolders(options_.Library, folders);
    // The watchdog reads the report only once armed, which orders this write before it.
    record_.With([&](Report& report, const StepUnderWay&) { report.Library.Searched = searched; });
    if (HasPathSeparator(options_.Library)) {
      // A named pipe or a device would hold the loader for good, a folder never loads: each
      // is refused before it is opened.
      std::error_code ignored;
      const auto type = std::filesystem::status(options_.Library, ignored).type();
      if (const auto refusal = NotRegularFileRefusal(options_.Library, type)) {
        record_.With([&](Report& report, const StepUnderWay&) {
          report.Library.Error = refusal->first;
          report.Library.Explanation = refusal->second;
          report.Library.Others = OtherCandidates(options_.Library, folders, std::nullopt);
        });
        FailureDetails details;
        details.Messages = {refusal->first, refusal->second};
        return record_.End(Step::Load, StepStatus::Failed, std::move(details));
      }
    }

    record_.SetCall("LoadLibraryA");
    watchdog_->Arm(Milliseconds(0));
    module_ = LoadLibraryA(options_.Library.c_str());
    std::string reason;
    unsigned long code = 0;
    // Read before anything else can change the system's last error.
    if (module_ == nullptr) {
      code = platform::LastLoadErrorCode();
      reason = platform::LastLoadError();
    }
    if (watchdog_->Disarm()) {
      return record_.End(Step::Load, StepStatus::Timeout);
    }
    if (module_ == nullptr && code != 0) {
      std::string numbered = "error " + std::to_string(code);
      if (!reason.empty()) {
        numbered += ": ";
        numbered += reason;
      }
      reason = std::move(numbered);
    }
    const std::optional<std::string> path =
        module_ != nullptr ? LoadedFilePath(module_) : std::nullopt;
    const std::vector<std::string> others = OtherCandidates(options_.Library, folders, path);
    record_.With([&](Report& report, const StepUnderWay&) {
      report.Library.Path = path;
      report.Library.Others = others;
    });
    if (module_ != nullptr) {
      return record_.End(Step::Load, StepStatus::Ok);
    }

    LoadFailure failure;
    failure.Name = options_.Library;
    failure.Reason = reason;
    failure.Code = code;
    failure.Searched = searched;
    failure.File = FileOnSearch(options_.Library, searched);
    failure.Kind = failure.File ? ProbeFile(*failure.File) : FileKind::Missing;
    const std::string error = reason.empty() ? std::string("the loader gave no reason") : reason;
    const std::optional<std::string> explanation = ExplainLoadFailure(failure);
    record_.With([&](Report& report, const StepUnderWay&) {
      report.Library.Error = error;
      report.Library.Explanation = explanation;
    });
    FailureDetails details;
    details.Messages.push_back(error);
    if (explanation) {
      details.Messages.push_back(*explanation);
    }
    return record_.End(Step::Load, StepStatus::Failed, std::move(details));
  }

  bool ResolveNames() {
    record_.Begin(Step::Resolve);
    record_.SetCall("GetProcAddress");
    watchdog_->Arm(Milliseconds(0));
    int found = 0;
    std::vector<std::string> missing;
    FailureDetails details;
    for (const ibprocs::EntryPoint& entry : ibprocs::EntryPoints) {
      const FARPROC address = GetProcAddress(module_, entry.Name);
      std::memcpy(entry.Variable, &address, sizeof address);
      if (address != nullptr) {
        ++found;
      } else {
        missing.emplace_back(entry.Name);
        details.Messages.emplace_back(entry.MissingMessage);
      }
    }
    const OptionalCalls optional = ResolveOptionalCalls(module_);
    formatters_.Interprete = ibprocs::isc_interprete;
    formatters_.Interpret = optional.fb_interpret;
    formatters_.SqlState = optional.fb_sqlstate;
    cancel_ = optional.fb_cancel_operation;
    execImmed2_ = optional.isc_dsql_exec_immed2;
    record_.With([&](Report& report, const StepUnderWay&) {
      report.Library.Found = found;
      report.Library.Missing = std::move(missing);
      report.Library.Optional = OptionalCallPresence(optional);
    });
    if (optional.isc_get_client_version != nullptr) {
      // A bridge starts its client library here, in the first call it gets.
      record_.SetCall("isc_get_client_version");
      char text[1024] = {};
      optional.isc_get_client_version(text);
      if (const std::size_t length = strnlen(text, sizeof text - 1); length > 0) {
        record_.With([&](Report& report, const StepUnderWay&) {
          report.Library.ClientVersion = std::string(text, length);
        });
      }
    }
    if (watchdog_->Disarm()) {
      return record_.End(Step::Resolve, StepStatus::Timeout);
    }
    if (found != static_cast<int>(ibprocs::EntryPoints.size())) {
      return record_.End(Step::Resolve, StepStatus::Failed, std::move(details));
    }
    return record_.End(Step::Resolve, StepStatus::Ok);
  }

  // A bridge loads Firebird's library at its first call, so this looks after the attach.
  void FindBehind() {
    const std::optional<std::string> loaded =
        record_.With([](Report& report, const StepUnderWay&) { return report.Library.Path; });
    if (std::optional<std::string> behind = LibraryBehind(loaded)) {
      record_.With([&](Report& report, const StepUnderWay&) { report.Library.Behind = behind; });
    }
  }

  bool Attach() {
    // Asked for before the step starts, so that a prompt does not count in its time.
    GivenPassword given = passwordSource_ ? passwordSource_() : GivenPassword{};
    password_ = std::move(given.Text);
    // Without a password item, Firebird's library takes ISC_PASSWORD from the environment.
    const PasswordFrom from = password_                                ? given.From
                              : std::getenv("ISC_PASSWORD") != nullptr ? PasswordFrom::Environment
                                                                       : PasswordFrom::None;
    record_.With([&](Report& report, const StepUnderWay&) { report.Database.Password = from; });
    record_.Begin(Step::Attach);
    if (const std::string refusal =
            AttachValuesRefusal(options_.Database, options_.User, password_);
        !refusal.empty()) {
      FailureDetails details;
      details.Messages.push_back(refusal);
      return record_.End(Step::Attach, StepStatus::Failed, std::move(details));
    }
    const std::string parameters = AttachParameters(
        options_.User, password_, options_.TimeoutSeconds + ConnectTimeoutMarginSeconds);
    const std::string name = options_.Database;
    StartAttachProbe();
    const bool attached = Call(Step::Attach, "isc_attach_database", [&](ISC_STATUS* status) {
      // Length 0, as the window passes it: the library takes the name up to its NUL.
      return ibprocs::isc_attach_database(status, 0, name.c_str(), &database_,
                                          static_cast<short>(parameters.size()), parameters.data());
    });
    if (attachProbe_) {
      attachProbe_->Stop();
    }
    if (!attached) {
      return false;
    }
    cancellable_.store(database_);
    password_.reset();
    return record_.End(Step::Attach, StepStatus::Ok);
  }

  // A probe of the network path beside an attach still under way after AttachProbeDelay (a
  // working server answers well within it), bounded so that it ends within the run's timeout
  // even where the library's own connect would wait far longer.
  void StartAttachProbe() {
    const auto started = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::seconds(options_.TimeoutSeconds);
    const auto delay = std::min<std::chrono::steady_clock::duration>(AttachProbeDelay, timeout / 4);
    const auto deadline =
        std::min(started + timeout - AttachProbeMargin, started + delay + AttachProbeLimit);
    if (record_.Interrupted.load() || deadline <= started + delay) {
      return;
    }
    if (std::optional<diagnosis::NetworkPathInput> input =
            AttachProbeInput(record_.Snapshot(), deadline)) {
      attachProbe_ = std::make_unique<AttachProbe>(std::move(*input), started + delay);
    }
  }

  bool Info() {
    record_.Begin(Step::Info);
    const char* items = reinterpret_cast<const char*>(CheckInfoItems.data());
    std::vector<unsigned char> buffer;
    const DatabaseFacts asked =
        record_.With([](Report& report, const StepUnderWay&) { return report.Database; });
    DatabaseFacts facts = asked;
    for (std::size_t size = FirstInfoBufferSize;;
         size = std::min(size * 4, LargestInfoBufferSize)) {
      buffer.assign(size, 0);
      if (!Call(Step::Info, "isc_database_info", [&](ISC_STATUS* status) {
            return ibprocs::isc_database_info(
                status, &database_, static_cast<short>(CheckInfoItems.size()), items,
                static_cast<short>(buffer.size()), reinterpret_cast<char*>(buffer.data()));
          })) {
        return false;
      }
      facts = asked;
      const bool cutShort = ReadInfoAnswer(buffer.data(), buffer.size(), facts);
      if (!cutShort || size == LargestInfoBufferSize) {
        break;
      }
    }
    ReadHeaderStates(facts);
    record_.With([&](Report& report, const StepUnderWay&) { report.Database = std::move(facts); });
    return record_.End(Step::Info, StepStatus::Ok);
  }

  // The shutdown mode and backup state from the header page, in a call of its own made only
  // for an administrator's login (DatabaseStates.h): its failure leaves both unknown and the
  // info step passed.
  void ReadHeaderStates(DatabaseFacts& facts) {
    const std::optional<std::size_t> size = HeaderPageBufferSize(facts.PageSize);
    if (!size || !IsAdministratorLogin(facts.User)) {
      return;
    }
    std::vector<unsigned char> page(*size, 0);
    const auto [result, codes] = Watched("isc_database_info", [&](ISC_STATUS* status) {
      return ibprocs::isc_database_info(
          status, &database_, static_cast<short>(HeaderPageItems.size()),
          reinterpret_cast<const char*>(HeaderPageItems.data()), static_cast<short>(page.size()),
          reinterpret_cast<char*>(page.data()));
    });
    if (result == 0) {
      ReadDatabaseStates(page, facts.Health);
    }
  }

  bool Transaction() {
    record_.Begin(Step::Transaction);
    TTransactionBlock block = {&database_, 0, nullptr};
    if (!Call(Step::Transaction, "isc_start_multiple", [&](ISC_STATUS* status) {
          return ibprocs::isc_start_multiple(status, &transaction_, 1, &block);
        })) {
      return false;
    }
    QueryForDescription();
    if (!Call(Step::Transaction, "isc_rollback_transaction", [&](ISC_STATUS* status) {
          return ibprocs::isc_rollback_transaction(status, &transaction_);
        })) {
      return false;
    }
    return record_.End(Step::Transaction, StepStatus::Ok);
  }

  bool Detach() {
    record_.Begin(Step::Detach);
    if (!Call(Step::Detach, "isc_detach_database", [&](ISC_STATUS* status) {
          return ibprocs::isc_detach_database(status, &database_);
        })) {
      return false;
    }
    cancellable_.store(0);
    NoteDetached();
    return record_.End(Step::Detach, StepStatus::Ok);
  }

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

}  // namespace

namespace {

// Runs `part` of `run`, reachable from `interruption` (when given) while it goes.
Report GoInterruptibly(Run& run, Part part, Interruption* interruption) {
  if (interruption == nullptr) {
    return run.Go(part);
  }
  // Disconnected on every way out, before the run goes.
  struct Connection {
    Interruption& to;
    ~Connection() { to.Disconnect(); }
  } connection{*interruption};
  interruption->Connect([&run](int signal, const std::string& signalName) {
    return run.Interrupt(signal, signalName);
  });
  return run.Go(part);
}

}  // namespace

bool LoadedClient::Ready() const {
  return Loaded.At(Step::Load).Status == StepStatus::Ok &&
         Loaded.At(Step::Resolve).Status == StepStatus::Ok;
}

LoadedClient LoadClient(const Options& options, Progress& progress, const OverrunHandler& onOverrun,
                        Interruption* interruption) {
  const PasswordSource none;
  Run run(options, none, progress, onOverrun);
  LoadedClient client;
  client.Loaded = GoInterruptibly(run, Part::Load, interruption);
  run.KeepCalls(client);
  return client;
}

Report StartingReport(const Options& options, const LoadedClient* client) {
  Report report;
  report.TimeoutSeconds = options.TimeoutSeconds;
  report.Library.Name = options.Library;
  report.Database.Name = options.Database;
  report.Database.User = options.User;
  report.Database.UserGiven = options.UserGiven;
  if (client != nullptr) {
    report.Library = client->Loaded.Library;
    report.At(Step::Load) = client->Loaded.At(Step::Load);
    report.At(Step::Resolve) = client->Loaded.At(Step::Resolve);
  }
  return report;
}

Report CheckTarget(const LoadedClient& client, const Options& options,
                   const PasswordSource& password, Progress& progress,
                   const OverrunHandler& onOverrun, Interruption* interruption) {
  Run run(options, password, progress, onOverrun, &client);
  return GoInterruptibly(run, Part::Target, interruption);
}

Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun, Interruption* interruption) {
  Run run(options, password, progress, onOverrun);
  return GoInterruptibly(run, Part::Whole, interruption);
}

}  // namespace check
