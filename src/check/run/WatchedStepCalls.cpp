// The watched run's steps: load, resolve, attach, info, transaction and detach.
#include "check/run/WatchedSteps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "check/CheckPlatform.h"
#include "check/run/AttachmentLedger.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/DatabaseStates.h"
#include "check/run/LibrarySearch.h"
#include "check/run/LoadExplanation.h"
#include "check/run/OptionalCalls.h"
#include "platform/LoadError.h"

namespace check {

namespace {

using Milliseconds = std::chrono::milliseconds;

// The probe beside a slow attach: when it starts, how long it may take (a connect and a first
// answer; measured on loopback, a few milliseconds), and the room it leaves before the timeout.
constexpr std::chrono::milliseconds AttachProbeDelay(1000);
constexpr std::chrono::milliseconds AttachProbeLimit(2000);
constexpr std::chrono::milliseconds AttachProbeMargin(200);

}  // namespace

bool WatchedSteps::Load() {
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

bool WatchedSteps::ResolveNames() {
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
void WatchedSteps::FindBehind() {
  const std::optional<std::string> loaded =
      record_.With([](Report& report, const StepUnderWay&) { return report.Library.Path; });
  if (std::optional<std::string> behind = LibraryBehind(loaded)) {
    record_.With([&](Report& report, const StepUnderWay&) { report.Library.Behind = behind; });
  }
}

bool WatchedSteps::Attach() {
  // Asked for before the step starts, so that a prompt does not count in its time.
  GivenPassword given = passwordSource_ ? passwordSource_() : GivenPassword{};
  password_ = std::move(given.Text);
  // Without a password item, Firebird's library takes ISC_PASSWORD from the environment.
  const PasswordFrom from = password_                                ? given.From
                            : std::getenv("ISC_PASSWORD") != nullptr ? PasswordFrom::Environment
                                                                     : PasswordFrom::None;
  record_.With([&](Report& report, const StepUnderWay&) { report.Database.Password = from; });
  record_.Begin(Step::Attach);
  if (const std::string refusal = AttachValuesRefusal(options_.Database, options_.User, password_);
      !refusal.empty()) {
    FailureDetails details;
    details.Messages.push_back(refusal);
    return record_.End(Step::Attach, StepStatus::Failed, std::move(details));
  }
  const std::string parameters = AttachParameters(
      options_.User, password_, options_.TimeoutSeconds + ConnectTimeoutMarginSeconds);
  const std::string name = options_.Database;
  // The probe's thread is started by the process's one watcher, and only for an attach still
  // under way at the probe's delay: an attach that answers in time starts no thread.
  std::optional<support::Watchdog> probeTimer;
  if (const std::optional<Milliseconds> delay = StartAttachProbe()) {
    probeTimer.emplace(*delay, [this] { attachProbe_->Begin(); });
    probeTimer->Arm(Milliseconds(0));
  }
  const bool attached = Call(Step::Attach, "isc_attach_database", [&](ISC_STATUS* status) {
    // Length 0, as the window passes it: the library takes the name up to its NUL.
    return ibprocs::isc_attach_database(status, 0, name.c_str(), &database_,
                                        static_cast<short>(parameters.size()), parameters.data());
  });
  if (probeTimer) {
    probeTimer->Disarm();
  }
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
std::optional<Milliseconds> WatchedSteps::StartAttachProbe() {
  const auto started = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::seconds(options_.TimeoutSeconds);
  const Milliseconds delay = std::min<Milliseconds>(AttachProbeDelay, timeout / 4);
  const auto deadline =
      std::min(started + timeout - AttachProbeMargin, started + delay + AttachProbeLimit);
  if (record_.Interrupted.load() || deadline <= started + delay) {
    return std::nullopt;
  }
  if (std::optional<diagnosis::NetworkPathInput> input =
          AttachProbeInput(record_.Snapshot(), deadline)) {
    attachProbe_ = std::make_unique<AttachProbe>(std::move(*input), started + delay);
    return delay;
  }
  return std::nullopt;
}

bool WatchedSteps::Info() {
  record_.Begin(Step::Info);
  const char* items = reinterpret_cast<const char*>(CheckInfoItems.data());
  std::vector<unsigned char> buffer;
  const DatabaseFacts asked =
      record_.With([](Report& report, const StepUnderWay&) { return report.Database; });
  DatabaseFacts facts = asked;
  for (std::size_t size = FirstInfoBufferSize;; size = std::min(size * 4, LargestInfoBufferSize)) {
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
void WatchedSteps::ReadHeaderStates(DatabaseFacts& facts) {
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

bool WatchedSteps::Transaction() {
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

bool WatchedSteps::Detach() {
  record_.Begin(Step::Detach);
  if (!Call(Step::Detach, "isc_detach_database",
            [&](ISC_STATUS* status) { return ibprocs::isc_detach_database(status, &database_); })) {
    return false;
  }
  cancellable_.store(0);
  NoteDetached();
  return record_.End(Step::Detach, StepStatus::Ok);
}

}  // namespace check
