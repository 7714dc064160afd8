// The run of many targets: the library once, each target's steps on the bounded job runner, and
// the text, JSON Lines, Nagios or Prometheus output of them.
#include "check/FleetRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "check/CheckOutput.h"
#include "check/diagnosis/FailureCodes.h"
#include "check/fleet/Jobs.h"
#include "check/monitoring/AtomicFile.h"
#include "check/monitoring/Nagios.h"
#include "check/monitoring/Prometheus.h"

namespace check {

namespace {

using monitoring::TargetOutcome;

// Codes of a refused attach that tell that no server or engine answered: the network did not
// get through, or there was nothing there to open the database.
constexpr std::array<std::int64_t, 6> NoAnswerCodes = {
    diagnosis::code::NetworkError, diagnosis::code::NetConnect,      diagnosis::code::LocateHost,
    diagnosis::code::HostNotFound, diagnosis::code::ConnectionReset, diagnosis::code::Unavailable};

// One target's check, shared by its thread, its watchdog and the runner: what it needs while it
// runs (so that a target given up keeps it), and what the runner reports if it gives it up.
struct TargetJob {
  Options Check;
  PasswordSource Password;
  OverrunHandler Overrun;
  std::shared_ptr<Interruption> Interrupt = std::make_shared<Interruption>();

  std::mutex Mutex;
  Report Seen;                      // the steps as they ended
  std::optional<Step> Running;      // the step under way
  std::optional<Report> OverranAt;  // the report as the watchdog gave it up
};

// Keeps a target's steps as they start and end, for the report of a target given up.
class JobProgress : public Progress {
 public:
  explicit JobProgress(TargetJob& job) : job_(job) {}
  void StepStarted(Step step) override {
    const std::lock_guard<std::mutex> lock(job_.Mutex);
    job_.Running = step;
  }
  void StepEnded(const StepResult& result) override {
    const std::lock_guard<std::mutex> lock(job_.Mutex);
    job_.Seen.At(result.Name) = result;
    job_.Running.reset();
  }

 private:
  TargetJob& job_;
};

// Marks the step under way in `report` (`running`; the first not run when none) as past the
// timeout, with `note` saying why it was given up.
void MarkGivenUp(Report& report, const std::optional<Step>& running, const std::string& note) {
  for (StepResult& step : report.Steps) {
    if (step.Status == StepStatus::NotRun) {
      if (!running || step.Name == *running) {
        step.Status = StepStatus::Timeout;
        step.Milliseconds = 0;
        step.Messages.push_back(note);
      }
      break;
    }
  }
}

// The report of a target given up at its deadline: the watchdog's, when it had marked the
// step that overran; else the steps as they ended, the one under way as past the timeout.
Report GivenUpReport(TargetJob& job, const std::string& note) {
  const std::lock_guard<std::mutex> lock(job.Mutex);
  if (job.OverranAt) {
    return *job.OverranAt;
  }
  Report report = job.Seen;
  MarkGivenUp(report, job.Running, note);
  return report;
}

// Stops giving targets once the fleet was interrupted.
class StoppingSource : public fleet::TargetSource {
 public:
  StoppingSource(fleet::TargetSource& from, const FleetInterruption& interruption)
      : from_(from), interruption_(interruption) {}
  fleet::NextTarget Next() override {
    if (interruption_.Signal() != 0) {
      return fleet::TargetsEnd{};
    }
    return from_.Next();
  }

 private:
  fleet::TargetSource& from_;
  const FleetInterruption& interruption_;
};

// The output of the run, to the standard output as it comes, or gathered for --output.
class Sink {
 public:
  Sink(const Options& options, ProgramEnd& end) : options_(options), end_(end) {}
  void Write(const std::string& text) {
    if (options_.OutputFile) {
      gathered_ += text;
    } else if (!end_.Write(text)) {
      written_ = false;
    }
  }
  // Writes what was gathered; false when the output did not get through.
  bool Close() {
    if (!options_.OutputFile) {
      return written_;
    }
    if (const auto refusal = monitoring::WriteFileAtomically(*options_.OutputFile, gathered_)) {
      std::fprintf(stderr, "ibapicheck: %s\n", refusal->c_str());
      return false;
    }
    return true;
  }

 private:
  const Options& options_;
  ProgramEnd& end_;
  std::string gathered_;
  bool written_ = true;
};

monitoring::NagiosThresholds Thresholds(const Options& options) {
  monitoring::NagiosThresholds thresholds;
  thresholds.Step = StepName(Step::Attach);
  // Each was read once on the command line already.
  const auto read = [](const std::optional<std::string>& text) -> std::optional<monitoring::Range> {
    if (!text) {
      return std::nullopt;
    }
    const auto range = monitoring::ParseRange(*text);
    const auto* parsed = std::get_if<monitoring::Range>(&range);
    return parsed != nullptr ? std::optional<monitoring::Range>(*parsed) : std::nullopt;
  };
  thresholds.Warning = read(options.Warning);
  thresholds.Critical = read(options.Critical);
  return thresholds;
}

// The output that follows the last target: the summary table, the plugin's lines, the
// exposition; nothing for JSON, whose lines were written as the targets ended.
std::string Closing(const Options& options, const std::vector<TargetOutcome>& outcomes,
                    double runSeconds) {
  switch (options.Format) {
    case OutputFormat::Text:
      return HasSeveralTargets(options) ? "\n" + FormatSummary(outcomes) : std::string();
    case OutputFormat::Json:
      return {};
    case OutputFormat::Nagios:
      return monitoring::FormatNagios(outcomes, Thresholds(options), runSeconds);
    case OutputFormat::Prometheus:
      return monitoring::FormatPrometheus(outcomes);
  }
  return {};
}

// The plugin's line for a run that could not check anything, and its status.
std::string UnknownLine(const std::string& message) {
  return "FIREBIRD UNKNOWN - " + message.substr(0, message.find('\n')) + "\n";
}

}  // namespace

int TargetDeadlineSeconds(int timeoutSeconds) { return timeoutSeconds + OverrunGraceSeconds + 1; }

bool IsFleetRun(const Options& options) {
  return HasSeveralTargets(options) || options.Format == OutputFormat::Nagios ||
         options.Format == OutputFormat::Prometheus || options.OutputFile || options.Alive;
}

bool HasSeveralTargets(const Options& options) {
  return options.Databases.size() > 1 || options.TargetsFile.has_value();
}

std::string TargetLabel(const fleet::Target& target) {
  if (!target.User) {
    return target.Database;
  }
  std::string label = *target.User;
  label += '@';
  label += target.Database;
  return label;
}

int TargetStatus(const Report& report, bool alive) {
  const int status = ExitStatus(report);
  if (!alive || report.Signal != 0) {
    return status;
  }
  const StepResult& attach = report.At(Step::Attach);
  if (attach.Status == StepStatus::Ok) {
    return PassedStatus;
  }
  if (attach.Status != StepStatus::Failed || attach.Codes.empty()) {
    return status;
  }
  // The library rejects any answer that is not Firebird's with ConnectRejected, as a server's
  // op_reject: only the diagnosis's own probe tells them apart.
  const bool rejected = std::find(attach.Codes.begin(), attach.Codes.end(),
                                  diagnosis::code::ConnectRejected) != attach.Codes.end();
  if (report.FirebirdAnswered == false || (rejected && report.FirebirdAnswered != true)) {
    return status;
  }
  for (const std::int64_t code : attach.Codes) {
    if (std::find(NoAnswerCodes.begin(), NoAnswerCodes.end(), code) != NoAnswerCodes.end()) {
      return status;
    }
  }
  return PassedStatus;
}

TargetOutcome OutcomeOf(const Report& report, const std::string& label, bool alive) {
  TargetOutcome outcome;
  outcome.Target = label;
  outcome.Status = TargetStatus(report, alive);
  std::int64_t totalMs = 0;
  for (const StepResult& step : report.Steps) {
    monitoring::StepTime time;
    time.Name = StepName(step.Name);
    if (step.Status != StepStatus::NotRun && step.Status != StepStatus::Interrupted) {
      time.Seconds = static_cast<double>(step.Milliseconds) / 1000.0;
      totalMs += step.Milliseconds;
    }
    // With --alive a failed login still passes, and the step it failed in is kept for the
    // plugin's line.
    if (!outcome.FailedStep && step.Status != StepStatus::Ok && step.Status != StepStatus::NotRun &&
        (outcome.Status != 0 || alive)) {
      outcome.FailedStep = time.Name;
      if (!step.Messages.empty()) {
        outcome.Cause = step.Messages.front();
      }
    }
    outcome.Steps.push_back(std::move(time));
  }
  outcome.TotalSeconds = static_cast<double>(totalMs) / 1000.0;
  if (!report.Diagnosis.empty()) {
    outcome.Cause = report.Diagnosis.front().Text;
  }
  if (report.Database.ServerVersion && !report.Database.ServerVersion->empty()) {
    outcome.ServerVersion = report.Database.ServerVersion->front();
  }
  outcome.Ods = OdsText(report.Database);
  if (report.Connection) {
    outcome.Route = report.Connection->Route;
    outcome.Encrypted = report.Connection->Encrypted;
  }
  return outcome;
}

std::string FormatSummary(const std::vector<TargetOutcome>& outcomes) {
  using Row = std::array<std::string, 5>;
  std::vector<Row> rows = {Row{"Target", "Result", "Server version", "Attach", "First cause"}};
  for (const TargetOutcome& outcome : outcomes) {
    std::string result = "passed";
    if (outcome.Status >= SignalStatusBase) {
      result = "interrupted";
    } else if (outcome.Status != PassedStatus) {
      result = outcome.FailedStep.value_or("?");
      result += outcome.Status == TimeoutStatus ? " timed out" : " failed";
    }
    std::string attach = "-";
    for (const monitoring::StepTime& step : outcome.Steps) {
      if (step.Name == StepName(Step::Attach) && step.Seconds) {
        attach = monitoring::FormatFixed(*step.Seconds, 3) + " s";
      }
    }
    rows.push_back(Row{EscapeValue(outcome.Target), result,
                       EscapeValue(outcome.ServerVersion.value_or("-")), attach,
                       EscapeValue(outcome.Cause.value_or("-"))});
  }
  std::array<std::size_t, 5> widths = {};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string out = "Summary\n";
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) {
        line.resize(line.size() + widths[i] - row[i].size() + 2, ' ');
      }
    }
    out += line + "\n";
  }
  return out;
}

bool FleetInterruption::Interrupt(int signal, const std::string& signalName) {
  if (!active_.load()) {
    return false;
  }
  int none = 0;
  signal_.compare_exchange_strong(none, signal);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, target] : running_) {
    target->Interrupt(signal, signalName);
  }
  return true;
}

void FleetInterruption::Join(const void* key, std::shared_ptr<Interruption> target) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_[key] = std::move(target);
}

void FleetInterruption::Leave(const void* key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_.erase(key);
}

FleetEnd RunFleet(const FleetInputs& inputs) {
  const Options& options = *inputs.Check;
  const bool nagios = options.Format == OutputFormat::Nagios;
  const bool several = HasSeveralTargets(options);
  const auto started = std::chrono::steady_clock::now();
  Sink sink(options, *inputs.End);
  inputs.Interruption->Start();

  // The library, once. Nothing can cancel a load: its overrun ends the program here, with the
  // library's report as the one target's output.
  Quiet quiet;
  const std::shared_ptr<const LoadedClient> client = std::make_shared<const LoadedClient>(
      LoadClient(options, quiet, [&](const Report& overrun, Step) {
        const TargetOutcome outcome = OutcomeOf(overrun, options.Database, options.Alive);
        std::string text = options.Format == OutputFormat::Text   ? FormatText(overrun)
                           : options.Format == OutputFormat::Json ? FormatJson(overrun)
                                                                  : Closing(options, {outcome}, 0);
        sink.Write(text);
        sink.Close();
        std::fputs("ibapicheck: the library's load ran past the timeout; ending.\n", stderr);
        std::fflush(stderr);
        std::_Exit(nagios ? static_cast<int>(monitoring::PluginState::Unknown) : TimeoutStatus);
      }));

  const int deadline = TargetDeadlineSeconds(options.TimeoutSeconds);
  const monitoring::NagiosThresholds thresholds = Thresholds(options);
  // The jobs under way, shared with their threads: a thread given up outlives this call.
  struct Running {
    std::mutex Mutex;
    std::unordered_map<const fleet::Target*, std::shared_ptr<TargetJob>> Jobs;
  };
  const auto running = std::make_shared<Running>();
  int worst = PassedStatus;

  fleet::JobLimits limits;
  limits.Jobs = options.Jobs;
  // A plugin's timeout bounds the whole plugin: what is not done by then is given up.
  if (nagios) {
    limits.Ends = started + std::chrono::seconds(options.TimeoutSeconds);
  }
  fleet::JobHooks<Report, TargetOutcome> hooks;
  hooks.Work = [client, running, check = inputs.Check, book = inputs.Book, setting = inputs.Setting,
                interruption = inputs.Interruption](const fleet::Target& target) {
    const Options& given = *check;
    auto job = std::make_shared<TargetJob>();
    job->Check = given;
    job->Check.Database = target.Database;
    if (target.User) {
      job->Check.User = *target.User;
      job->Check.UserGiven = true;
    }
    job->Seen = client->Loaded;
    job->Seen.Database.Name = job->Check.Database;
    job->Seen.Database.User = job->Check.User;
    job->Seen.Database.UserGiven = job->Check.UserGiven;
    job->Seen.TimeoutSeconds = given.TimeoutSeconds;
    job->Password = [job = job.get(), book, setting, alive = given.Alive]() -> GivenPassword {
      if (alive) {
        return {};
      }
      if (std::optional<std::string> found = book->Find(job->Check.Database, job->Check.User)) {
        return {std::move(found), PasswordFrom::File};
      }
      if (*setting) {
        return {**setting, PasswordFrom::Setting};
      }
      return {};
    };
    job->Overrun = [job = job.get()](const Report& overrun, Step) {
      const std::lock_guard<std::mutex> lock(job->Mutex);
      job->OverranAt = overrun;
    };
    {
      const std::lock_guard<std::mutex> lock(running->Mutex);
      running->Jobs[&target] = job;
    }
    interruption->Join(&target, job->Interrupt);
    JobProgress progress(*job);
    Report report = CheckTarget(*client, job->Check, job->Password, progress, job->Overrun,
                                job->Interrupt.get());
    // A job given up was taken out of both already, and its key may be another job's now.
    bool givenUp = false;
    {
      const std::lock_guard<std::mutex> lock(running->Mutex);
      const auto found = running->Jobs.find(&target);
      givenUp = found == running->Jobs.end() || found->second != job;
      if (!givenUp) {
        running->Jobs.erase(found);
      }
    }
    if (!givenUp) {
      interruption->Leave(&target);
    }
    return report;
  };
  hooks.Abandon = [&](const fleet::Target& target) {
    std::shared_ptr<TargetJob> job;
    {
      const std::lock_guard<std::mutex> lock(running->Mutex);
      if (const auto found = running->Jobs.find(&target); found != running->Jobs.end()) {
        job = found->second;
        running->Jobs.erase(found);
      }
    }
    inputs.Interruption->Leave(&target);
    const bool runOut = limits.Ends && std::chrono::steady_clock::now() >= *limits.Ends;
    const std::string note =
        runOut ? "Not done when the plugin's timeout of " + std::to_string(options.TimeoutSeconds) +
                     " s ran out: given up, and the plugin ended."
               : "Still running " + std::to_string(deadline) +
                     " s after this target's check began: given up, while the other targets "
                     "went on.";
    if (!job) {
      Report report = client->Loaded;
      report.Database.Name = target.Database;
      report.Database.User = target.User.value_or(options.User);
      MarkGivenUp(report, std::nullopt, note);
      return report;
    }
    return GivenUpReport(*job, note);
  };
  hooks.Ended = [&](std::size_t index, const fleet::Target& target, Report&& report) {
    const std::string label = TargetLabel(target);
    TargetOutcome outcome = OutcomeOf(report, label, options.Alive);
    worst = WorseStatus(worst, outcome.Status);
    if (options.Format == OutputFormat::Text) {
      sink.Write((index > 0 ? "\n" : "") + FormatText(report));
    } else if (options.Format == OutputFormat::Json) {
      sink.Write(several ? FormatJsonLine(report, label) : FormatJson(report));
    }
    return outcome;
  };

  // The text shows the reports in the targets' order; JSON Lines as each target ends; the
  // other forms are written at the end, in the targets' order, from the summaries.
  limits.Order =
      options.Format == OutputFormat::Text ? fleet::HandOrder::AsGiven : fleet::HandOrder::AsEnded;
  limits.Deadline = std::chrono::seconds(deadline);
  StoppingSource source(*inputs.Targets, *inputs.Interruption);
  fleet::JobsResult<TargetOutcome> result = fleet::RunJobs(source, limits, hooks);

  if (result.Error) {
    // A refused list: what was checked is not written as a run's whole output.
    std::fprintf(stderr, "ibapicheck: %s\n", result.Error->Message.c_str());
    if (nagios) {
      inputs.End->Write(UnknownLine(result.Error->Message));
    }
    return {nagios ? static_cast<int>(monitoring::PluginState::Unknown) : UsageErrorStatus,
            result.Abandoned};
  }
  if (result.InOrder.empty()) {
    const std::string message = "the targets list holds no target.";
    std::fprintf(stderr, "ibapicheck: %s\n", message.c_str());
    if (nagios) {
      inputs.End->Write(UnknownLine(message));
    }
    return {nagios ? static_cast<int>(monitoring::PluginState::Unknown) : UsageErrorStatus, 0};
  }
  const double runSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  sink.Write(Closing(options, result.InOrder, runSeconds));
  const bool written = sink.Close();
  int status = nagios ? monitoring::NagiosExitStatus(result.InOrder, thresholds) : worst;
  if (const int signal = inputs.Interruption->Signal(); signal != 0) {
    status = SignalStatusBase + signal;
  }
  return {StatusAfterWrite(status, written), result.Abandoned};
}

}  // namespace check
