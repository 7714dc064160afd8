// The check's steps: load, resolve, attach, info, transaction and detach.
#include "check/CheckRun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "check/CheckPlatform.h"
#include "check/ClientFailure.h"
#include "check/DatabaseInfo.h"
#include "check/LoadExplanation.h"
#include "ibprocs/ibprocs.h"
#include "interface/ParameterBuffer.h"
#include "platform/LoadError.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr std::size_t MaxTextLength = 255;  // each length in the buffers is one byte

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
  const FARPROC address = GetProcAddress(module, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

bool IsFile(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Watches one call at a time: when a call outlives its limit, `onLimit` runs once on the
// watchdog's thread; when it also outlives the grace after that, `onOverrun` runs.
class Watchdog {
 public:
  Watchdog(Milliseconds limit, std::function<void()> onLimit, std::function<void()> onOverrun)
      : limit_(limit),
        onLimit_(std::move(onLimit)),
        onOverrun_(std::move(onOverrun)),
        thread_([this] { Watch(); }) {}

  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      armed_ = true;
      expired_ = false;
      ++generation_;
      deadline_ = Clock::now() + limit_;
    }
    changed_.notify_all();
  }

  // Ends the watch of the current call; true when it had passed its limit.
  bool Disarm() {
    const std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    changed_.notify_all();
    return expired_;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || armed_; });
      if (stopping_) {
        return;
      }
      const unsigned long generation = generation_;
      const auto stillThisCall = [this, generation] {
        return stopping_ || !armed_ || generation_ != generation;
      };
      if (changed_.wait_until(lock, deadline_, stillThisCall)) {
        continue;
      }
      expired_ = true;
      lock.unlock();
      onLimit_();
      lock.lock();
      if (changed_.wait_until(lock, deadline_ + std::chrono::seconds(OverrunGraceSeconds),
                              stillThisCall)) {
        continue;
      }
      lock.unlock();
      onOverrun_();
      lock.lock();
      changed_.wait(lock, stillThisCall);
    }
  }

  const Milliseconds limit_;
  const std::function<void()> onLimit_;
  const std::function<void()> onOverrun_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool expired_ = false;
  bool stopping_ = false;
  unsigned long generation_ = 0;
  Clock::time_point deadline_{};
  std::thread thread_;
};

class Run {
 public:
  Run(const Options& options, const PasswordSource& password, Progress& progress,
      const OverrunHandler& onOverrun)
      : options_(options), passwordSource_(password), progress_(progress), onOverrun_(onOverrun) {
    report_.TimeoutSeconds = options.TimeoutSeconds;
    report_.Library.Name = options.Library;
    report_.Database.Name = options.Database;
    report_.Database.User = options.User;
  }

  Report Go() {
    if (!Load() || !ResolveNames()) {
      return Snapshot();
    }
    Watchdog watchdog(
        std::chrono::seconds(options_.TimeoutSeconds), [this] { CancelCall(); },
        [this] { Overrun(); });
    watchdog_ = &watchdog;
    const bool attached = Attach();
    FindBehind();
    if (attached && Info() && Transaction()) {
      Detach();
    }
    watchdog_ = nullptr;
    return Snapshot();
  }

 private:
  // ---- Step bookkeeping ----------------------------------------------------------------------

  StepResult& Begin(Step step) {
    progress_.StepStarted(step);
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = step;
    started_ = Clock::now();
    return report_.At(step);
  }

  std::int64_t Elapsed() const {
    return std::chrono::duration_cast<Milliseconds>(Clock::now() - started_).count();
  }

  bool End(Step step, StepStatus status, FailureDetails details = {}) {
    StepResult copy;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      StepResult& result = report_.At(step);
      result.Status = status;
      result.Milliseconds = Elapsed();
      result.Messages.insert(result.Messages.end(), details.Messages.begin(),
                             details.Messages.end());
      result.Codes = std::move(details.Codes);
      result.SqlState = std::move(details.SqlState);
      copy = result;
    }
    progress_.StepEnded(copy);
    return status == StepStatus::Ok;
  }

  Report Snapshot() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return report_;
  }

  // Makes one client call under the watchdog. True when it passed; otherwise the step has
  // ended, as failed or as timed out.
  template <typename ClientCall>
  bool Call(Step step, ClientCall call) {
    StatusVector status = {};
    watchdog_->Arm();
    const ISC_STATUS result = call(status);
    const bool expired = watchdog_->Disarm();
    // The engine's own connect limit equals the timeout: a failure at or past it is the limit's.
    const bool late = expired || Elapsed() >= options_.TimeoutSeconds * std::int64_t{1000};
    if (result == 0 && !expired) {
      return true;
    }
    FailureDetails details = DescribeFailure(formatters_, status);
    if (late) {
      details.Messages.push_back(TimeoutLine(step));
      End(step, StepStatus::Timeout, std::move(details));
    } else {
      End(step, StepStatus::Failed, std::move(details));
    }
    return false;
  }

  std::string TimeoutLine(Step step) const {
    return std::string("The ") + StepName(step) + " step ran past the timeout of " +
           std::to_string(options_.TimeoutSeconds) + " s.";
  }

  // On the watchdog's thread: aborts the open attachment's connection, which frees a call
  // blocked on it.
  void CancelCall() {
    const isc_db_handle open = cancellable_.load();
    if (cancel_ != nullptr && open != 0) {
      StatusVector status = {};
      isc_db_handle handle = open;
      cancel_(status, &handle, fb_cancel_abort);
    }
  }

  // On the watchdog's thread, while the steps' thread is still inside the library.
  void Overrun() {
    Report report;
    Step step;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      step = current_;
      StepResult& result = report_.At(step);
      result.Status = StepStatus::Timeout;
      result.Milliseconds = Elapsed();
      result.Messages.push_back(TimeoutLine(step));
      result.Messages.push_back(
          cancel_ != nullptr
              ? "The call did not return after its connection was aborted."
              : "The library has no fb_cancel_operation, so the call cannot be cancelled.");
      report = report_;
    }
    if (onOverrun_) {
      onOverrun_(report, step);
    }
  }

  // ---- The steps ----------------------------------------------------------------------------

  bool Load() {
    Begin(Step::Load);
    LibraryFacts& library = report_.Library;
    const std::vector<std::string> folders = LibrarySearchFolders();
    const bool isPath = HasPathSeparator(options_.Library);
    if (isPath) {
      const std::string folder = std::filesystem::path(options_.Library).parent_path().string();
      library.Searched = {std::filesystem::absolute(folder.empty() ? "." : folder).string()};
    } else {
      library.Searched = folders;
    }

    module_ = LoadLibraryA(options_.Library.c_str());
    std::string reason;
    unsigned long code = 0;
    if (module_ == nullptr) {
      code = platform::LastLoadErrorCode();
      reason = platform::LastLoadError();
      if (code != 0) {
        std::string numbered = "error " + std::to_string(code);
        if (!reason.empty()) {
          numbered += ": ";
          numbered += reason;
        }
        reason = std::move(numbered);
      }
    } else {
      library.Path = LoadedFilePath(module_);
    }
    library.Others = OtherCandidates(folders, library.Path);

    if (module_ != nullptr) {
      return End(Step::Load, StepStatus::Ok);
    }
    LoadFailure failure;
    failure.Name = options_.Library;
    failure.Reason = reason;
    failure.Code = code;
    failure.Searched = library.Searched;
    if (isPath) {
      if (IsFile(options_.Library)) {
        failure.File = options_.Library;
      }
    } else {
      for (const std::string& folder : library.Searched) {
        if (const std::string candidate = InFolder(folder, options_.Library); IsFile(candidate)) {
          failure.File = candidate;
          break;
        }
      }
    }
    failure.Kind = failure.File ? ProbeFile(*failure.File) : FileKind::Missing;
    library.Error = reason.empty() ? std::string("the loader gave no reason") : reason;
    library.Explanation = ExplainLoadFailure(failure);
    FailureDetails details;
    details.Messages.push_back(*library.Error);
    if (library.Explanation) {
      details.Messages.push_back(*library.Explanation);
    }
    return End(Step::Load, StepStatus::Failed, std::move(details));
  }

  // Every other file of the asked-for name, or of Firebird's client library, on the search.
  std::vector<std::string> OtherCandidates(const std::vector<std::string>& folders,
                                           const std::optional<std::string>& loaded) const {
    std::vector<std::string> others;
    const std::vector<std::string> names = {FileName(options_.Library), FirebirdClientName};
    for (const std::string& folder : folders) {
      for (const std::string& name : names) {
        const std::string candidate = InFolder(folder, name);
        if (!IsFile(candidate) || (loaded && SameFile(candidate, *loaded))) {
          continue;
        }
        bool known = false;
        for (const std::string& other : others) {
          known = known || SameFile(other, candidate);
        }
        if (!known) {
          others.push_back(std::filesystem::absolute(candidate).lexically_normal().string());
        }
      }
    }
    return others;
  }

  bool ResolveNames() {
    Begin(Step::Resolve);
    LibraryFacts& library = report_.Library;
    FailureDetails details;
    for (const ibprocs::EntryPoint& entry : ibprocs::EntryPoints) {
      const FARPROC address = GetProcAddress(module_, entry.Name);
      std::memcpy(entry.Variable, &address, sizeof address);
      if (address != nullptr) {
        ++library.Found;
      } else {
        library.Missing.emplace_back(entry.Name);
        details.Messages.emplace_back(entry.MissingMessage);
      }
    }
    const auto clientVersion = Resolve<isc_get_client_version_t>(module_, "isc_get_client_version");
    formatters_.Interprete = ibprocs::isc_interprete;
    formatters_.Interpret = Resolve<fb_interpret_t>(module_, "fb_interpret");
    formatters_.SqlState = Resolve<fb_sqlstate_t>(module_, "fb_sqlstate");
    cancel_ = Resolve<fb_cancel_operation_t>(module_, "fb_cancel_operation");
    const bool present[4] = {clientVersion != nullptr, formatters_.Interpret != nullptr,
                             formatters_.SqlState != nullptr, cancel_ != nullptr};
    for (std::size_t i = 0; i < OptionalCallNames.size(); ++i) {
      library.Optional.emplace_back(OptionalCallNames[i], present[i]);
    }
    if (clientVersion != nullptr) {
      char text[1024] = {};
      clientVersion(text);
      library.ClientVersion = std::string(text, strnlen(text, sizeof text - 1));
    }
    if (!library.Missing.empty()) {
      return End(Step::Resolve, StepStatus::Failed, std::move(details));
    }
    return End(Step::Resolve, StepStatus::Ok);
  }

  // A bridge loads Firebird's library at its first call: after the attach, a Firebird client
  // library in the process that is not the loaded file itself is the one behind it.
  void FindBehind() {
    const std::optional<std::string>& loaded = report_.Library.Path;
    if (!loaded || IsFirebirdClientName(*loaded)) {
      return;
    }
    for (const std::string& path : LoadedLibraryPaths()) {
      if (IsFirebirdClientName(path) && !SameFile(path, *loaded)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        report_.Library.Behind = path;
        return;
      }
    }
  }

  bool Attach() {
    // Asked for before the step starts, so that a prompt does not count in its time.
    password_ = passwordSource_ ? passwordSource_() : std::nullopt;
    Begin(Step::Attach);
    const char* tooLong = options_.Database.size() > MaxTextLength         ? "database name"
                          : options_.User.size() > MaxTextLength           ? "user name"
                          : password_ && password_->size() > MaxTextLength ? "password"
                                                                           : nullptr;
    if (tooLong != nullptr) {
      FailureDetails details;
      details.Messages.push_back(std::string("The ") + tooLong +
                                 " is too long: it may be at most 255 bytes.");
      return End(Step::Attach, StepStatus::Failed, std::move(details));
    }
    const std::string parameters =
        AttachParameters(options_.User, password_, options_.TimeoutSeconds);
    const std::string name = options_.Database;
    if (!Call(Step::Attach, [&](ISC_STATUS* status) {
          return ibprocs::isc_attach_database(status, 0, name.c_str(), &database_,
                                              static_cast<short>(parameters.size()),
                                              parameters.data());
        })) {
      return false;
    }
    cancellable_.store(database_);
    password_.reset();
    return End(Step::Attach, StepStatus::Ok);
  }

  bool Info() {
    Begin(Step::Info);
    const char* items = reinterpret_cast<const char*>(InfoItems.data());
    std::vector<unsigned char> buffer;
    DatabaseFacts facts = report_.Database;
    for (std::size_t size = FirstInfoBufferSize;;
         size = std::min(size * 4, LargestInfoBufferSize)) {
      buffer.assign(size, 0);
      if (!Call(Step::Info, [&](ISC_STATUS* status) {
            return ibprocs::isc_database_info(
                status, &database_, static_cast<short>(InfoItems.size()), items,
                static_cast<short>(buffer.size()), reinterpret_cast<char*>(buffer.data()));
          })) {
        return false;
      }
      facts = report_.Database;
      const bool cutShort = ReadInfoAnswer(buffer.data(), buffer.size(), facts);
      if (!cutShort || size == LargestInfoBufferSize) {
        break;
      }
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      report_.Database = std::move(facts);
    }
    return End(Step::Info, StepStatus::Ok);
  }

  bool Transaction() {
    Begin(Step::Transaction);
    TTransactionBlock block = {&database_, 0, nullptr};
    isc_tr_handle transaction = 0;
    if (!Call(Step::Transaction, [&](ISC_STATUS* status) {
          return ibprocs::isc_start_multiple(status, &transaction, 1, &block);
        })) {
      return false;
    }
    if (!Call(Step::Transaction, [&](ISC_STATUS* status) {
          return ibprocs::isc_rollback_transaction(status, &transaction);
        })) {
      return false;
    }
    return End(Step::Transaction, StepStatus::Ok);
  }

  bool Detach() {
    Begin(Step::Detach);
    if (!Call(Step::Detach, [&](ISC_STATUS* status) {
          return ibprocs::isc_detach_database(status, &database_);
        })) {
      return false;
    }
    cancellable_.store(0);
    return End(Step::Detach, StepStatus::Ok);
  }

  const Options& options_;
  const PasswordSource& passwordSource_;
  std::optional<std::string> password_;
  Progress& progress_;
  const OverrunHandler& onOverrun_;

  std::mutex mutex_;  // guards report_, current_ and started_ against the watchdog
  Report report_;
  Step current_ = Step::Load;
  Clock::time_point started_{};

  HMODULE module_ = nullptr;
  Formatters formatters_;
  fb_cancel_operation_t cancel_ = nullptr;
  isc_db_handle database_ = 0;
  std::atomic<isc_db_handle> cancellable_{0};
  Watchdog* watchdog_ = nullptr;
};

}  // namespace

std::string AttachParameters(const std::string& user, const std::optional<std::string>& password,
                             int timeoutSeconds) {
  buffers::ParameterBuffer parameters;
  parameters.AddText(isc_dpb_user_name, user);
  if (password) {
    parameters.AddText(isc_dpb_password, *password);
  }
  parameters.AddNumber(isc_dpb_connect_timeout, static_cast<std::uint32_t>(timeoutSeconds));
  return parameters.Bytes();
}

Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun) {
  Run run(options, password, progress, onOverrun);
  return run.Go();
}

}  // namespace check
