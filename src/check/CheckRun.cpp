// The check's steps: load, resolve, attach, info, transaction and detach.
#include "check/CheckRun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
// watchdog's thread; when it also outlives the grace it was armed with, `onOverrun` runs.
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

  void Arm(Milliseconds grace) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      armed_ = true;
      expired_ = false;
      ++generation_;
      deadline_ = Clock::now() + limit_;
      grace_ = grace;
    }
    changed_.notify_all();
  }

  // Ends the watch of the current call, once any `onLimit` under way has returned; true when
  // the call had passed its limit.
  bool Disarm() {
    std::unique_lock<std::mutex> lock(mutex_);
    armed_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !inLimit_; });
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
      inLimit_ = true;
      lock.unlock();
      onLimit_();
      lock.lock();
      inLimit_ = false;
      changed_.notify_all();
      if (changed_.wait_until(lock, deadline_ + grace_, stillThisCall)) {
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
  bool inLimit_ = false;
  bool stopping_ = false;
  unsigned long generation_ = 0;
  Clock::time_point deadline_{};
  Milliseconds grace_{0};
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
    report_.Database.UserGiven = options.UserGiven;
  }

  Report Go() {
    Watchdog watchdog(
        std::chrono::seconds(options_.TimeoutSeconds), [this] { OnLimit(); },
        [this] { Overrun(); });
    watchdog_ = &watchdog;
    if (Load() && ResolveNames()) {
      const bool attached = Attach();
      FindBehind();
      if (attached && Info() && Transaction()) {
        Detach();
      }
    }
    CloseAfterInterrupt();
    watchdog_ = nullptr;
    return Snapshot();
  }

  // On the interrupting thread; see Interruption::Interrupt.
  InterruptedRun Interrupt(int signal, const std::string& signalName) {
    InterruptedRun interrupted;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // A run that failed, or whose steps have all passed, ends by itself.
      bool ended = report_.Signal != 0;
      bool left = false;
      for (const StepResult& result : report_.Steps) {
        ended =
            ended || result.Status == StepStatus::Failed || result.Status == StepStatus::Timeout;
        left = left || result.Status == StepStatus::NotRun;
      }
      ended = ended || !left;
      if (!ended) {
        report_.Signal = signal;
        interrupted_.store(true);
        bool first = true;
        for (StepResult& result : report_.Steps) {
          if (result.Status != StepStatus::NotRun) {
            continue;
          }
          result.Status = StepStatus::Interrupted;
          if (first && running_ && result.Name == current_) {
            interrupted.Running = current_;
            result.Milliseconds = Elapsed();
            result.Messages.push_back("Interrupted by " + signalName + " while this step ran.");
          } else if (first) {
            result.Messages.push_back("Interrupted by " + signalName + " before this step began.");
          }
          first = false;
        }
      }
      interrupted.State = report_;
    }
    if (interrupted_.load() && inCall_.load()) {
      CancelCall();
    }
    return interrupted;
  }

 private:
  // ---- Step bookkeeping ----------------------------------------------------------------------

  StepResult& Begin(Step step) {
    progress_.StepStarted(step);
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = step;
    running_ = true;
    started_ = Clock::now();
    call_ = nullptr;
    limitNote_.clear();
    aborted_ = false;
    return report_.At(step);
  }

  // Names the call that the step makes now, for what the step was doing at its limit.
  void SetCall(const char* name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    call_ = name;
  }

  std::string LimitNote() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return limitNote_;
  }

  std::int64_t Elapsed() const {
    return std::chrono::duration_cast<Milliseconds>(Clock::now() - started_).count();
  }

  bool End(Step step, StepStatus status, FailureDetails details = {}) {
    StepResult copy;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (interrupted_.load()) {
        // What an aborted call said afterwards is about the abort, not about the library.
        status = StepStatus::Interrupted;
        details = {};
      }
      running_ = false;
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
  // ended, as failed, as timed out or as interrupted (then no call is made after the interrupt).
  template <typename ClientCall>
  bool Call(Step step, const char* name, ClientCall call) {
    // Marked before the interrupt is looked at, so that an interrupt either stops the call here
    // or sees it running and aborts it.
    inCall_.store(true);
    if (interrupted_.load()) {
      inCall_.store(false);
      End(step, StepStatus::Interrupted);
      return false;
    }
    StatusVector status = {};
    SetCall(name);
    watchdog_->Arm(std::chrono::seconds(OverrunGraceSeconds));
    const ISC_STATUS result = call(status);
    inCall_.store(false);
    const bool expired = watchdog_->Disarm();
    if (interrupted_.load()) {
      End(step, StepStatus::Interrupted);
      return false;
    }
    // The engine's own connect limit equals the timeout: a failure at or past it is the limit's.
    const bool late = expired || Elapsed() >= options_.TimeoutSeconds * std::int64_t{1000};
    if (result == 0 && !expired) {
      return true;
    }
    if (late) {
      // Codes and messages only where the library gave some: a call cut off by the watchdog
      // may return success with an empty status vector.
      const bool gaveError = HoldsError(status);
      FailureDetails details = gaveError ? DescribeFailure(formatters_, status) : FailureDetails{};
      details.Messages.push_back(TimeoutLine(step));
      if (const std::string note = LimitNote(); !note.empty()) {
        details.Messages.push_back(note);
      }
      if (expired && !gaveError) {
        details.Messages.push_back(std::string(name) +
                                   " then returned with no error from the library, so there are "
                                   "no codes to show.");
      }
      End(step, StepStatus::Timeout, std::move(details));
    } else {
      FailureDetails details = DescribeFailure(formatters_, status);
      End(step, StepStatus::Failed, std::move(details));
    }
    return false;
  }

  std::string TimeoutLine(Step step) const {
    return std::string("The ") + StepName(step) + " step ran past the timeout of " +
           std::to_string(options_.TimeoutSeconds) + " s.";
  }

  // On the watchdog's thread: aborts the open attachment's connection, which frees a call
  // blocked on it. True when it was asked to.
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

  // What an attach with no attachment yet was doing, as this process's connections show it.
  static std::string AttachState() {
    const ConnectionState state = ReadConnectionState();
    switch (state.State) {
      case ConnectionState::Kind::Connected:
        return " It was connected to " + state.Peer + " and waiting for the server's answer.";
      case ConnectionState::Kind::Connecting:
        return " It was still connecting to " + state.Peer + ".";
      case ConnectionState::Kind::None:
        return " No connection to a server was open: it was still looking up the server's host, "
               "or opening a local database.";
      case ConnectionState::Kind::Unknown:
        break;
    }
    return {};
  }

  // On the watchdog's thread, at the limit of the step under way: notes what it was doing,
  // then aborts its attachment's connection where that can be done.
  void OnLimit() {
    Step step;
    std::string call;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      step = current_;
      call = call_ != nullptr ? call_ : "the call";
    }
    std::string note = "When the time ran out, ";
    if (step == Step::Load) {
      note += "the loader had not returned from loading " + options_.Library +
              ": the library's start-up code, or the reading of its file, had not finished. "
              "Nothing can cancel a load.";
    } else if (step == Step::Resolve) {
      note += call +
              ", the library's first call, had not returned: a bridge starts its client "
              "library in that call, and that start had not finished. Nothing can cancel it.";
    } else if (cancellable_.load() == 0) {
      note += call + " had not returned." + AttachState() +
              " No attachment existed yet, so there was nothing to abort.";
    } else if (cancel_ == nullptr) {
      note += call +
              " had not returned. The library has no fb_cancel_operation, so nothing "
              "could cancel it.";
    } else {
      note += call +
              " had not returned, and its attachment's connection was aborted with "
              "fb_cancel_operation.";
    }
    const bool aborted = step != Step::Load && step != Step::Resolve && CancelCall();
    const std::lock_guard<std::mutex> lock(mutex_);
    limitNote_ = std::move(note);
    aborted_ = aborted;
  }

  // After an interrupt: rolls back and detaches what the run left open, unwatched (the
  // interrupting thread bounds the program's end), so that an embedded engine shuts down
  // cleanly and the next run opens the same database at once.
  void CloseAfterInterrupt() {
    if (!interrupted_.load()) {
      return;
    }
    StatusVector status = {};
    if (transaction_ != 0) {
      ibprocs::isc_rollback_transaction(status, &transaction_);
    }
    if (database_ != 0) {
      ibprocs::isc_detach_database(status, &database_);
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
      if (!limitNote_.empty()) {
        result.Messages.push_back(limitNote_);
      }
      if (step != Step::Load && step != Step::Resolve) {
        result.Messages.push_back(std::string("It still had not returned ") +
                                  std::to_string(OverrunGraceSeconds) + " s later" +
                                  (aborted_ ? ", after its connection was aborted." : "."));
      }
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
    // The watchdog reads the report only once armed, which orders these writes before it.
    if (isPath) {
      const std::string folder = std::filesystem::path(options_.Library).parent_path().string();
      library.Searched = {std::filesystem::absolute(folder.empty() ? "." : folder).string()};
    } else {
      library.Searched = folders;
    }
    if (isPath) {
      // A named pipe or a device would hold the loader for good, a folder never loads: each
      // is refused before it is opened.
      std::error_code ignored;
      const auto type = std::filesystem::status(options_.Library, ignored).type();
      if (const auto refusal = NotRegularFileRefusal(options_.Library, type)) {
        FailureDetails details;
        library.Error = refusal->first;
        library.Explanation = refusal->second;
        library.Others = OtherCandidates(folders, std::nullopt);
        details.Messages = {refusal->first, refusal->second};
        return End(Step::Load, StepStatus::Failed, std::move(details));
      }
    }

    SetCall("LoadLibraryA");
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
      return End(Step::Load, StepStatus::Timeout);
    }
    if (module_ == nullptr) {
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
    SetCall("GetProcAddress");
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
    const auto clientVersion = Resolve<isc_get_client_version_t>(module_, "isc_get_client_version");
    formatters_.Interprete = ibprocs::isc_interprete;
    formatters_.Interpret = Resolve<fb_interpret_t>(module_, "fb_interpret");
    formatters_.SqlState = Resolve<fb_sqlstate_t>(module_, "fb_sqlstate");
    cancel_ = Resolve<fb_cancel_operation_t>(module_, "fb_cancel_operation");
    const bool present[4] = {clientVersion != nullptr, formatters_.Interpret != nullptr,
                             formatters_.SqlState != nullptr, cancel_ != nullptr};
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      LibraryFacts& library = report_.Library;
      library.Found = found;
      library.Missing = std::move(missing);
      for (std::size_t i = 0; i < OptionalCallNames.size(); ++i) {
        library.Optional.emplace_back(OptionalCallNames[i], present[i]);
      }
    }
    if (clientVersion != nullptr) {
      // A bridge starts its client library here, in the first call it gets.
      SetCall("isc_get_client_version");
      char text[1024] = {};
      clientVersion(text);
      if (const std::size_t length = strnlen(text, sizeof text - 1); length > 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        report_.Library.ClientVersion = std::string(text, length);
      }
    }
    if (watchdog_->Disarm()) {
      return End(Step::Resolve, StepStatus::Timeout);
    }
    if (found != static_cast<int>(ibprocs::EntryPoints.size())) {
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

  // Why the attach's values are not sent; empty when they may be.
  std::string ValuesRefusal() const {
    const std::size_t nameBytes = options_.Database.size();
    if (nameBytes > MaxDatabaseNameBytes) {
      return "The database name is " + std::to_string(nameBytes) +
             " bytes long: the attach carries its length in 16 bits, so it may be at most " +
             std::to_string(MaxDatabaseNameBytes) + " bytes.";
    }
    if (std::string user = UserNameRefusal(options_.User.size()); !user.empty()) {
      return user;
    }
    if (password_ && password_->size() > MaxPasswordBytes) {
      return "The password is too long: its item in the parameter buffer has a one-byte "
             "length, so it may be at most " +
             std::to_string(MaxPasswordBytes) + " bytes.";
    }
    return {};
  }

  bool Attach() {
    // Asked for before the step starts, so that a prompt does not count in its time.
    GivenPassword given = passwordSource_ ? passwordSource_() : GivenPassword{};
    password_ = std::move(given.Text);
    // Without a password item, Firebird's library takes ISC_PASSWORD from the environment.
    const PasswordFrom from = password_                                ? given.From
                              : std::getenv("ISC_PASSWORD") != nullptr ? PasswordFrom::Environment
                                                                       : PasswordFrom::None;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      report_.Database.Password = from;
    }
    Begin(Step::Attach);
    if (const std::string refusal = ValuesRefusal(); !refusal.empty()) {
      FailureDetails details;
      details.Messages.push_back(refusal);
      return End(Step::Attach, StepStatus::Failed, std::move(details));
    }
    const std::string parameters =
        AttachParameters(options_.User, password_, options_.TimeoutSeconds);
    const std::string name = options_.Database;
    if (!Call(Step::Attach, "isc_attach_database", [&](ISC_STATUS* status) {
          // Length 0, as the window passes it: the library takes the name up to its NUL.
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
      if (!Call(Step::Info, "isc_database_info", [&](ISC_STATUS* status) {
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
    if (!Call(Step::Transaction, "isc_start_multiple", [&](ISC_STATUS* status) {
          return ibprocs::isc_start_multiple(status, &transaction_, 1, &block);
        })) {
      return false;
    }
    if (!Call(Step::Transaction, "isc_rollback_transaction", [&](ISC_STATUS* status) {
          return ibprocs::isc_rollback_transaction(status, &transaction_);
        })) {
      return false;
    }
    return End(Step::Transaction, StepStatus::Ok);
  }

  bool Detach() {
    Begin(Step::Detach);
    if (!Call(Step::Detach, "isc_detach_database", [&](ISC_STATUS* status) {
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

  std::mutex mutex_;  // guards report_ and the state of the step under way against other threads
  Report report_;
  Step current_ = Step::Load;
  bool running_ = false;  // between Begin and End of current_
  Clock::time_point started_{};
  const char* call_ = nullptr;  // the call the step makes now
  std::string limitNote_;       // what the step was doing at its limit
  bool aborted_ = false;        // its connection was aborted there
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> inCall_{false};  // a client call is under way on the steps' thread

  HMODULE module_ = nullptr;
  Formatters formatters_;
  fb_cancel_operation_t cancel_ = nullptr;
  isc_db_handle database_ = 0;
  isc_tr_handle transaction_ = 0;
  std::atomic<isc_db_handle> cancellable_{0};
  Watchdog* watchdog_ = nullptr;
};

}  // namespace

std::string UserNameRefusal(std::size_t bytes) {
  if (bytes <= MaxUserNameBytes) {
    return {};
  }
  return "The user name is " + std::to_string(bytes) + " bytes long, but at most " +
         std::to_string(MaxUserNameBytes) +
         " are sent: Firebird's engine allows no longer name, and a Firebird 3 server aborts "
         "on one.";
}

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

std::optional<InterruptedRun> Interruption::Interrupt(int signal, const std::string& signalName) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!hook_) {
    return std::nullopt;
  }
  return hook_(signal, signalName);
}

void Interruption::Connect(Hook hook) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void Interruption::Disconnect() {
  const std::lock_guard<std::mutex> lock(mutex_);
  hook_ = nullptr;
}

Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun, Interruption* interruption) {
  Run run(options, password, progress, onOverrun);
  if (interruption == nullptr) {
    return run.Go();
  }
  // Disconnected on every way out, before the run goes.
  struct Connection {
    Interruption& to;
    ~Connection() { to.Disconnect(); }
  } connection{*interruption};
  interruption->Connect([&run](int signal, const std::string& signalName) {
    return run.Interrupt(signal, signalName);
  });
  return run.Go();
}

}  // namespace check
