// The pipeline: the library once, each target's steps on the bounded job runner, and the output
// of them in the form that the table of forms gives.
#include "check/program/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "check/CheckPlatform.h"
#include "check/CheckProcess.h"
#include "check/program/JobRunner.h"
#include "check/program/PasswordPolicy.h"
#include "check/report/Forms.h"
#include "check/report/Nagios.h"
#include "check/report/OutputFile.h"
#include "check/report/Prometheus.h"
#include "check/report/ReportOutcome.h"
#include "check/report/TextAndJson.h"
#include "check/run/SharedSettings.h"
#include "check/run/TimeoutPolicy.h"

namespace check {

namespace {

using monitoring::TargetOutcome;

// One target's check, shared by its thread, its watchdog and the runner: what it needs while it
// runs (so that a target given up keeps it), and what the runner reports if it gives it up.
struct TargetJob {
  Options Check;
  PasswordSource Password;
  OverrunHandler Overrun;
  std::shared_ptr<Interruption> Interrupt = std::make_shared<Interruption>();

  std::mutex Mutex;
  Report Seen;                          // the steps as they ended
  std::optional<Step> Running;          // the step under way
  RunClock::time_point RunningSince{};  // when it began
  std::optional<Report> OverranAt;      // the report as the watchdog gave it up
};

// Keeps a target's steps as they start and end, for the report of a target given up, and
// shows them on `shown` (the live lines of a single interactive run on a terminal).
class JobProgress : public Progress {
 public:
  JobProgress(TargetJob& job, Progress& shown) : job_(job), shown_(shown) {}
  void StepStarted(Step step) override {
    {
      const std::lock_guard<std::mutex> lock(job_.Mutex);
      job_.Running = step;
      job_.RunningSince = RunClock::now();
    }
    shown_.StepStarted(step);
  }
  void StepEnded(const StepResult& result) override {
    {
      const std::lock_guard<std::mutex> lock(job_.Mutex);
      job_.Seen.At(result.Name) = result;
      job_.Running.reset();
    }
    shown_.StepEnded(result);
  }

 private:
  TargetJob& job_;
  Progress& shown_;
};

// The options of one target's check: the run's, with the target's database and user. Among
// several targets the Nagios form shows nothing the connection query reads (a passing target's
// line names no cause, and no threshold judges the login method): the query is left out. The
// text and JSON reports show the login method, and Prometheus's check status names the first
// cause, which the query's Legacy_Auth warning may be.
Options TargetOptions(const Options& given, const fleet::Target& target) {
  Options options = given;
  options.ConnectionQuery = !(HasSeveralTargets(given) && given.Format == OutputFormat::Nagios);
  options.Database = target.Database;
  if (target.User) {
    options.User = *target.User;
    options.UserGiven = true;
  }
  return options;
}

// Marks the step under way in `report` (`running`, which began at `since`; the first not run
// when none) as past the timeout, with the time it ran (0 for a step that never began) and
// `note` saying why it was given up.
void MarkGivenUp(Report& report, const std::optional<Step>& running,
                 std::optional<RunClock::time_point> since, const std::string& note) {
  for (StepResult& step : report.Steps) {
    if (step.Status == StepStatus::NotRun) {
      if (!running || step.Name == *running) {
        step.Status = StepStatus::Timeout;
        step.Milliseconds = running && since ? ElapsedSince(*since) : 0;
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
  MarkGivenUp(report, job.Running, job.RunningSince, note);
  return report;
}

// Stops giving targets once the fleet was interrupted.
class StoppingSource : public fleet::TargetSource {
 public:
  StoppingSource(fleet::TargetSource& from, const InterruptRegistry& interruption)
      : from_(from), interruption_(interruption) {}
  fleet::NextTarget Next() override {
    if (interruption_.Signal() != 0) {
      return fleet::TargetsEnd{};
    }
    return from_.Next();
  }

 private:
  fleet::TargetSource& from_;
  const InterruptRegistry& interruption_;
};

// The output of the run, to the standard output as it comes, or for --output into the file
// that replaces it at the end: in neither case is it held in memory.
class Sink {
 public:
  Sink(const Options& options, ProgramEnd& end) : end_(end) {
    if (options.OutputFile) {
      file_.emplace(*options.OutputFile);
    }
  }
  void Write(std::string_view text) {
    if (file_) {
      // A failure is kept by the file and told by Close, as the output's other faults are.
      file_->Write(text);
    } else if (!end_.Write(std::string(text))) {
      written_ = false;
    }
  }
  // True once a write to the standard output did not get through in full.
  bool Failed() const { return !written_; }
  // Puts the --output file in place; false when the output did not get through.
  bool Close() {
    if (!file_) {
      return written_;
    }
    if (const auto refusal = file_->Commit()) {
      std::fprintf(stderr, "ibapicheck: %s\n", refusal->c_str());
      return false;
    }
    return true;
  }

 private:
  ProgramEnd& end_;
  std::optional<monitoring::ReplacingFile> file_;
  bool written_ = true;
};

// What the job runner keeps of a target once it is written: nothing (the form's ClosingStream
// keeps what its closing output needs).
struct NothingKept {};

monitoring::NagiosThresholds Thresholds(const Options& options) {
  monitoring::NagiosThresholds thresholds = options.Thresholds;
  thresholds.Step = StepName(Step::Attach);
  return thresholds;
}

// The rest of a targets list that the plugin's timeout of `timeoutSeconds` cut off: past the
// timeout, as a target not done by then, so that the plugin is CRITICAL.
TargetOutcome UnreadListOutcome(int timeoutSeconds) {
  TargetOutcome outcome;
  outcome.Target = "the rest of the targets list";
  outcome.Status = TimeoutStatus;
  outcome.FailedStep = "reading";
  outcome.Cause = "Not read when the plugin's timeout of " + std::to_string(timeoutSeconds) +
                  " s ran out: given up, and the plugin ended.";
  return outcome;
}

}  // namespace

int TargetDeadlineSeconds(int timeoutSeconds) { return timeoutSeconds + OverrunGraceSeconds + 1; }

bool IsSingleInteractiveRun(const Options& options) {
  return !HasSeveralTargets(options) && FormOf(options.Format).Interactive && !options.OutputFile &&
         !options.Alive;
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

PipelineEnd RunPipeline(const PipelineInputs& inputs) {
  const Options& options = *inputs.Check;
  const OutputForm& form = FormOf(options.Format);
  const bool plugin = form.Plugin;
  const bool several = HasSeveralTargets(options);
  // Every target of a run reads the same client settings: gathered for the first, shared.
  if (several) {
    ShareClientSettings();
  }
  const auto started = std::chrono::steady_clock::now();
  Sink sink(options, *inputs.End);
  // A single interactive run: one job, its report written by the program's end, its steps on
  // live lines on a terminal, its load interruptible and its overrun ending the program.
  const bool oneReport = IsSingleInteractiveRun(options);
  const bool live = oneReport && !options.Json && StandardOutputIsTerminal();
  if (oneReport) {
    inputs.End->SetForm(options.Json, live);
  }
  // Shared with the jobs' threads, which a target given up leaves running past this call.
  const std::shared_ptr<Progress> shown =
      live ? std::shared_ptr<Progress>(std::make_shared<LiveLines>(stdout))
           : std::shared_ptr<Progress>(std::make_shared<Quiet>());
  ProgramEnd* const end = inputs.End;
  const auto endAtOverrun = [end](const Report& overrun, Step step) {
    EndOverrunningProgram(*end, overrun, step);
  };
  inputs.Interrupts->Start(oneReport);

  // The library, once. Nothing can cancel a load: its overrun ends the program here, with the
  // library's report as the one target's output.
  const auto loadInterrupt = oneReport ? std::make_shared<Interruption>() : nullptr;
  if (loadInterrupt) {
    inputs.Interrupts->Join(loadInterrupt.get(), loadInterrupt);
  }
  const std::shared_ptr<const LoadedClient> client =
      std::make_shared<const LoadedClient>(LoadClient(
          options, *shown,
          [&](const Report& overrun, Step step) {
            if (oneReport) {
              endAtOverrun(overrun, step);
            }
            const TargetOutcome outcome = OutcomeOf(overrun, options.Database, options.Alive);
            ClosingFacts facts;
            facts.Thresholds = Thresholds(options);
            facts.RunSeconds = 0;
            std::string text =
                form.OnTarget(overrun, options.Database, 0, false) + form.Closing({outcome}, facts);
            sink.Write(text);
            sink.Close();
            std::fputs(OverrunEndingLine(step, options.TimeoutSeconds).c_str(), stderr);
            std::fflush(stderr);
            // A plugin ends in the state its line gives.
            std::_Exit(plugin ? monitoring::NagiosExitStatus({outcome}, facts.Thresholds)
                              : TimeoutStatus);
          },
          loadInterrupt.get()));
  if (loadInterrupt) {
    inputs.Interrupts->Leave(loadInterrupt.get());
  }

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
  // The list's reader waits no longer either.
  if (plugin) {
    limits.Ends = started + std::chrono::seconds(options.TimeoutSeconds);
    inputs.Targets->BoundBy(*limits.Ends);
  }
  fleet::JobHooks<Report, NothingKept> hooks;
  hooks.Work = [client, running, shown, oneReport, endAtOverrun, check = inputs.Check,
                book = inputs.Book, setting = inputs.Setting,
                interruption = inputs.Interrupts](const fleet::Target& target) {
    const Options& given = *check;
    auto job = std::make_shared<TargetJob>();
    job->Check = TargetOptions(given, target);
    job->Seen = StartingReport(job->Check, client.get());
    job->Password = [job = job.get(), book, setting, mayPrompt = MayPrompt(given)] {
      return ChoosePassword(job->Check, *book, *setting, job->Check.Database, job->Check.User,
                            mayPrompt);
    };
    if (oneReport) {
      job->Overrun = endAtOverrun;
    } else {
      job->Overrun = [job = job.get()](const Report& overrun, Step) {
        const std::lock_guard<std::mutex> lock(job->Mutex);
        job->OverranAt = overrun;
      };
    }
    {
      const std::lock_guard<std::mutex> lock(running->Mutex);
      running->Jobs[&target] = job;
    }
    interruption->Join(&target, job->Interrupt);
    JobProgress progress(*job, *shown);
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
    // Interrupted and not back within the grace (an attach to a server that never answers):
    // written as the signal left it.
    if (const int signal = inputs.Interrupts->Signal(); signal != 0) {
      std::optional<InterruptedRun> state = inputs.Interrupts->TakeInterrupted(&target);
      inputs.Interrupts->Leave(&target);
      if (state) {
        return std::move(state->State);
      }
      Report report = job ? GivenUpReport(*job, "")
                          : StartingReport(TargetOptions(options, target), client.get());
      InterruptedRun unused;
      MarkInterrupted(report, StepUnderWay{}, signal, InterruptName(signal), unused);
      return report;
    }
    inputs.Interrupts->Leave(&target);
    const bool runOut = limits.Ends && std::chrono::steady_clock::now() >= *limits.Ends;
    const std::string note =
        runOut ? "Not done when the plugin's timeout of " + std::to_string(options.TimeoutSeconds) +
                     " s ran out: given up, and the plugin ended."
               : "Still running " + std::to_string(deadline) +
                     " s after this target's check began: given up, while the other targets "
                     "went on.";
    if (!job) {
      Report report = StartingReport(TargetOptions(options, target), client.get());
      MarkGivenUp(report, std::nullopt, std::nullopt, note);
      return report;
    }
    return GivenUpReport(*job, note);
  };
  std::optional<Report> single;  // the report of a single interactive run, for the program's end
  ClosingFacts startFacts;
  startFacts.Several = several;
  startFacts.Thresholds = thresholds;
  const std::unique_ptr<ClosingStream> closing = form.StartClosing(startFacts);
  OutcomesInOrder inOrder(*closing);
  // The plugin's state, kept as targets end: the worst of theirs.
  monitoring::PluginState pluginWorst = monitoring::PluginState::Ok;
  const auto keepOutcome = [&](std::size_t index, TargetOutcome outcome) {
    pluginWorst = monitoring::WorseState(pluginWorst, monitoring::StateOf(outcome, thresholds));
    inOrder.Add(index, std::move(outcome));
  };
  hooks.Ended = [&](std::size_t index, const fleet::Target& target, Report&& report) {
    const std::string label = TargetLabel(target);
    TargetOutcome outcome = OutcomeOf(report, label, options.Alive);
    worst = WorseStatus(worst, outcome.Status);
    if (oneReport) {
      single = std::move(report);
    } else {
      sink.Write(form.OnTarget(report, label, index, several));
    }
    keepOutcome(index, std::move(outcome));
    return NothingKept{};
  };

  // The text shows the reports in the targets' order; JSON Lines as each target ends; the
  // other forms are written at the end, in the targets' order, from the summaries.
  limits.Order = form.Order;
  // A single interactive run is bounded by its steps' own timeouts, whose overrun ends the
  // program; targets among others are given up at their deadline so that the others go on.
  if (!oneReport) {
    limits.Deadline = std::chrono::seconds(deadline);
    // A signal: a target not back InterruptWaitForRun after it (a call that nothing can
    // abort) is written as interrupted, so that the closing output is written within the
    // second in which the program ends.
    // An output whose reader has gone (a pipe to `head -1`): nothing more is started and the
    // targets running are ended at once, since nothing of theirs can be written.
    limits.Stopped = [interrupts = inputs.Interrupts,
                      &sink]() -> std::optional<std::chrono::milliseconds> {
      if (interrupts->Signal() != 0) {
        return InterruptWaitForRun;
      }
      if (sink.Failed()) {
        return std::chrono::milliseconds(0);
      }
      return std::nullopt;
    };
  }
  // Where each target is one series, a target given twice is refused as any other fault of
  // the list; the other forms check it as often as it is given.
  fleet::DistinctTargets distinct(*inputs.Targets, TargetLabel);
  StoppingSource source(
      form.OneSeriesPerTarget ? static_cast<fleet::TargetSource&>(distinct) : *inputs.Targets,
      *inputs.Interrupts);
  const fleet::JobsResult<NothingKept> result = fleet::RunJobs(source, limits, hooks);
  std::size_t outcomes = result.Pulled;

  // A list not read to its end by the plugin's deadline: what was checked is written, and the
  // rest of the list is one more line given up as a target is at that time.
  const bool listRunOut = plugin && result.Error && result.Error->TimedOut;
  if (listRunOut) {
    std::fprintf(stderr, "ibapicheck: %s\n", result.Error->Message.c_str());
    keepOutcome(outcomes++, UnreadListOutcome(options.TimeoutSeconds));
  } else if (result.Error) {
    // A refused list: what was checked is not written as a run's whole output.
    std::fprintf(stderr, "ibapicheck: %s\n", result.Error->Message.c_str());
    if (plugin) {
      inputs.End->Write(monitoring::UnknownLine(result.Error->Message));
    }
    return {
        plugin ? monitoring::PluginExitStatus(monitoring::PluginState::Unknown) : UsageErrorStatus,
        result.Abandoned};
  }
  if (outcomes == 0) {
    const std::string message = "the targets list holds no target.";
    std::fprintf(stderr, "ibapicheck: %s\n", message.c_str());
    if (plugin) {
      inputs.End->Write(monitoring::UnknownLine(message));
    }
    return {
        plugin ? monitoring::PluginExitStatus(monitoring::PluginState::Unknown) : UsageErrorStatus,
        0};
  }
  if (single) {
    return {inputs.End->Finish(*single), result.Abandoned};
  }
  const double runSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ClosingFacts facts;
  facts.Several = several;
  facts.Thresholds = thresholds;
  facts.RunSeconds = runSeconds;
  closing->Finish(facts, [&sink](std::string_view text) { sink.Write(text); });
  const bool written = sink.Close();
  int status = plugin ? monitoring::PluginExitStatus(pluginWorst) : worst;
  if (const int signal = inputs.Interrupts->Signal(); signal != 0) {
    status = SignalStatusBase + signal;
  }
  return {StatusAfterWrite(status, written), result.Abandoned};
}

}  // namespace check
