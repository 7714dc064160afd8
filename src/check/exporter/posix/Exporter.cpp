// The exporter's routes and its life: the targets, the client and the server set up once, each
// probe on the probe threads and answered by its deadline, and the stop at a signal.
#include "check/exporter/Exporter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <thread>

#include "check/exporter/ExporterMetrics.h"
#include "check/exporter/Modules.h"
#include "check/exporter/Probe.h"
#include "check/exporter/ProbeRequest.h"
#include "check/exporter/ProbeWorkers.h"
#include "check/exporter/WebConfig.h"
#include "check/exporter/posix/HttpServer.h"
#include "check/exporter/posix/Listener.h"
#include "check/exporter/posix/ProcessFacts.h"
#include "check/exporter/posix/ServiceNotify.h"
#include "check/exporter/posix/SocketActivation.h"
#include "check/report/TextAndJson.h"
#include "check/run/SharedSettings.h"

namespace check::exporter {

namespace {

using Clock = std::chrono::steady_clock;

// How many probes may wait for a thread, for each thread.
constexpr std::size_t QueuedPerJob = 8;
// How long a stop waits for the probes under way before the process ends.
constexpr auto StopWait = std::chrono::seconds(2);
// The media type of Prometheus's text format, sent with /metrics and with a probe's report;
// refusals go without it.
constexpr const char* ExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// The serving exporter, for the thread that meets a signal.
struct StopFlag {
  std::mutex Mutex;
  std::condition_variable Changed;
  // The wait tests this and not the wake-up itself, so a stop asked for before the wait begins is
  // not lost.
  bool Asked = false;
};
// Null until ServeExporter has started its server; before that StopServing finds nothing to stop
// and says so.
std::atomic<StopFlag*> serving{nullptr};

// One probe request: its answer to give, its check, and when it is due.
struct PendingProbe {
  // The answer is shared between the HTTP side, which gets it from StartProbe, and whichever
  // thread gives it.
  std::shared_ptr<LaterAnswer> Answer;
  std::shared_ptr<Probe> Check;
  Clock::time_point Arrived;
  Clock::time_point Due;
  double BudgetSeconds = 0;
  bool Alive = false;  // the probe's --alive, its module's where it sets one
  // Only chooses the wording of the deadline's note: under way too long, or never begun.
  std::atomic<bool> Started{false};
  // Settles who answers. The probe thread, the deadline watcher and the stop each exchange it for
  // true, and only the one that finds false may call Give.
  std::atomic<bool> Answered{false};
};

// A single pass over the input, so the & of an entity just written is not escaped again: a<b&c
// becomes a&lt;b&amp;c.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Joins the requests, the probe threads and the deadline watcher through one list. StartProbe puts
// a probe in pending_ and queues its check; the probe thread or the watcher, whichever comes
// first, answers it in Finish and takes it out. mutex_ guards pending_ and stopping_ and is not
// held while an answer is given.
class ExporterRoutes {
 public:
  // Keeps references to the options, the password book, the setting and the client, so these must
  // outlive every probe; targets, modules and the page are moved in and owned.
  ExporterRoutes(const PipelineInputs& inputs, ProbeTargets targets, ProbeModules modules,
                 const LoadedClient& client, std::string configuration)
      : options_(*inputs.Check),
        book_(*inputs.Book),
        setting_(*inputs.Setting),
        targets_(std::move(targets)),
        modules_(std::move(modules)),
        client_(client),
        configuration_(std::move(configuration)),
        workers_(static_cast<std::size_t>(options_.Jobs),
                 static_cast<std::size_t>(options_.Jobs) * QueuedPerJob) {
    // Started in the body, when all members exist, since the watcher uses mutex_, wake_ and
    // pending_ at once.
    watcher_ = std::thread([this] { WatchDeadlines(); });
  }
  ~ExporterRoutes() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }

  HandlerResult Handle(const HttpRequest& request) {
    if (request.Path() == "/probe") {
      return StartProbe(request);
    }
    if (request.Path() == "/metrics") {
      return HttpAnswer{200,
                        metrics_.Render(workers_.Busy(), workers_.Waiting(), ReadProcessFacts()),
                        ExpositionType};
    }
    if (request.Path() == "/") {
      return HttpAnswer{200, configuration_, "text/html; charset=utf-8"};
    }
    metrics_.CountRefusal(Refusal::NotFound);
    return HttpAnswer{404, "Not found: this exporter serves /probe, /metrics and /.\n"};
  }

  // Only 401 is told apart; any other status counts as a bad request.
  void CountRefused(unsigned status) {
    metrics_.CountRefusal(status == 401 ? Refusal::Unauthorized : Refusal::BadRequest);
  }

  // Answers every probe still waiting, as the exporter stops.
  void AnswerAllStopping() {
    std::list<std::shared_ptr<PendingProbe>> left;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Takes the whole list under the lock and answers from the local copy, so that no Give runs
      // with mutex_ held.
      left.swap(pending_);
    }
    for (const auto& probe : left) {
      if (!probe->Answered.exchange(true)) {
        probe->Answer->Give({503, "The exporter is stopping.\n"});
      }
    }
  }

  // Looks at running work only. Work still queued is not counted, and after AnswerAllStopping it
  // returns as soon as a thread takes it.
  bool Idle() const { return workers_.Busy() == 0; }

 private:
  // Checks the arguments, then the module, then the target, and takes a queue place only when all
  // are good. Each refusal is counted by its cause and answered at once; an accepted probe returns
  // a LaterAnswer that is filled in afterwards.
  HandlerResult StartProbe(const HttpRequest& request) {
    const unsigned given = request.ArgumentCount("target");
    if (given == 0) {
      metrics_.CountRefusal(Refusal::NoTarget);
      return HttpAnswer{400,
                        "No target: ask /probe?target=NAME, NAME a line of the targets "
                        "list.\n"};
    }
    if (given > 1 || request.ArgumentCount("module") > 1) {
      metrics_.CountRefusal(Refusal::BadRequest);
      return HttpAnswer{400, "One target, and at most one module, per probe.\n"};
    }
    // No module: the command line's settings.
    static const ProbeModule defaults;
    // Points at the defaults or into modules_, which is const, so the pointer stays valid through
    // the request.
    const ProbeModule* module = &defaults;
    if (const std::optional<std::string> name = request.Argument("module")) {
      const auto found = modules_.find(*name);
      if (found == modules_.end()) {
        metrics_.CountRefusal(Refusal::UnknownModule);
        return HttpAnswer{400,
                          "That module is not in the exporter's modules file: / lists "
                          "them.\n"};
      }
      module = &found->second;
    }
    // The name asked for is never repeated: it may be anything a client sends.
    const fleet::Target* target = targets_.Find(request.Argument("target").value_or(""));
    if (target == nullptr) {
      metrics_.CountRefusal(Refusal::UnknownTarget);
      return HttpAnswer{400,
                        "That target is not in the exporter's targets list: only its "
                        "targets are probed.\n"};
    }
    // The module's timeout takes the place of --timeout as the cap: with a module timeout of 5 and
    // a header of 10, the budget is 5000 ms and not 9500.
    const ProbeBudget budget = BudgetOf(request.Header(ScrapeTimeoutHeader),
                                        module->TimeoutSeconds.value_or(options_.TimeoutSeconds));
    // A copy for this request, since options_ is shared by all probes and has to keep the command
    // line's values.
    Options options = options_;
    options.Alive = module->Alive.value_or(options_.Alive);
    // Can switch NoRetry on but not off: a module with alive set to false leaves the command
    // line's NoRetry in place.
    options.NoRetry = options.NoRetry || options.Alive;
    options.ConnectionQuery = module->ConnectionQuery.value_or(options_.ConnectionQuery);
    options.Database = target->Database;
    // A target without a user of its own keeps the user from the command line's options.
    if (target->User) {
      options.User = *target->User;
      options.UserGiven = true;
    }
    options.TimeoutSeconds = budget.StepTimeoutSeconds;
    auto probe = std::make_shared<PendingProbe>();
    // Read before `options` is moved into the Probe two lines below.
    probe->Alive = options.Alive;
    probe->Answer = std::make_shared<LaterAnswer>();
    probe->Check = std::make_shared<Probe>(std::move(options));
    probe->Arrived = Clock::now();
    probe->Due = probe->Arrived + budget.Answer;
    probe->BudgetSeconds = static_cast<double>(budget.Answer.count()) / 1000.0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Listed before it is queued. The other way round, a quick check could finish and call
      // Forget first, and the probe would then be added with nobody left to remove it until its
      // deadline.
      pending_.push_back(probe);
    }
    // The closure holds its own shared_ptr, so the probe outlives its removal from pending_ when
    // the watcher answers it while the check goes on.
    const bool queued = workers_.TrySubmit([this, probe] {
      if (probe->Answered.load()) {
        return;  // answered at its deadline while it waited
      }
      probe->Started = true;
      Finish(*probe, probe->Check->Run(client_, book_, setting_));
    });
    if (!queued) {
      // It never got a thread, so it must leave the list before the 503, or the watcher would
      // answer it as well at its deadline.
      Forget(*probe);
      metrics_.CountRefusal(Refusal::Busy);
      return HttpAnswer{503, "Every probe thread is busy and the queue is full: try later.\n"};
    }
    wake_.notify_all();
    return probe->Answer;
  }

  void Finish(PendingProbe& probe, const Report& report) {
    // exchange returns the old value, so the second caller leaves here, and the probe is neither
    // answered nor counted twice.
    if (probe.Answered.exchange(true)) {
      return;
    }
    const bool up = IsUp(report, probe.Alive);
    // The status is 200 for a target that is down too: the result is in the body, and Prometheus
    // would discard the body of a failed scrape.
    probe.Answer->Give({200, ProbeBody(report, probe.Alive), ExpositionType});
    metrics_.CountProbe(up, std::chrono::duration<double>(Clock::now() - probe.Arrived).count());
    Forget(probe);
  }

  void Forget(const PendingProbe& probe) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Finds the entry by address and drops the list's shared_ptr, so the caller must hold one of
    // its own, as all callers here do.
    pending_.remove_if([&](const auto& held) { return held.get() == &probe; });
  }

  // Answers each probe at its deadline with what is known: a check may go on past it (its
  // steps have their own limits), but Prometheus would give up on the answer.
  void WatchDeadlines() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // The wait has no predicate: each wake-up, spurious or not, just costs one pass over the
      // list. The 20 ms bound how long a deadline can go unnoticed while the watcher sleeps.
      wake_.wait_for(lock, std::chrono::milliseconds(20));
      const auto now = Clock::now();
      std::vector<std::shared_ptr<PendingProbe>> due;
      for (const auto& probe : pending_) {
        if (now >= probe->Due) {
          // Copied out, because Finish removes entries from pending_ and would upset a loop over
          // it.
          due.push_back(probe);
        }
      }
      // Finish calls Forget, which locks mutex_ again; std::mutex is not recursive, so holding it
      // here would deadlock.
      lock.unlock();
      for (const auto& probe : due) {
        const std::string seconds = monitoring::FormatNumber(probe->BudgetSeconds);
        const std::string note =
            probe->Started
                ? "Not done within the probe's " + seconds +
                      " s (the scrape timeout less a margin, at most --timeout): answered "
                      "with what was known."
                : "Waited " + seconds + " s for a free probe thread: not checked.";
        // If the check ends while this report is being built, Finish finds the probe answered and
        // the report is dropped.
        Finish(*probe, probe->Check->SoFar(client_, note));
      }
      lock.lock();
    }
  }

  const Options& options_;
  const fleet::PasswordBook& book_;
  const std::optional<std::string>& setting_;
  const ProbeTargets targets_;
  const ProbeModules modules_;
  const LoadedClient& client_;
  const std::string configuration_;
  ExporterMetrics metrics_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<std::shared_ptr<PendingProbe>> pending_;
  bool stopping_ = false;
  // Declared after the members its work uses: options_ is set before its thread count is computed,
  // and on destruction its threads are joined while mutex_, pending_ and metrics_ still exist.
  ProbeWorkers workers_;
  std::thread watcher_;
};

// The index page: links to both routes and the configuration in use, with no secret (no
// password, no hash, no key, no user name).
std::string IndexPage(const Options& options, const std::string& address, std::size_t targets,
                      const WebConfig& web, const ProbeModules& modules) {
  const auto row = [](const std::string& name, const std::string& value) {
    // Only the value is escaped here, so a caller whose row name is not fixed text has to escape
    // it first, as the module rows do.
    return "<tr><th>" + name + "</th><td>" + HtmlEscaped(value) + "</td></tr>\n";
  };
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ibapicheck exporter</title>"
      "</head>\n<body><h1>ibapicheck exporter</h1>\n<ul><li><a href=\"/metrics\">/metrics</a>: "
      "the exporter's own series</li>\n<li>/probe?target=NAME: one check of a target of the "
      "targets list</li>\n<li>/probe?target=NAME&amp;module=M: the same with module M's "
      "settings</li></ul>\n<table>\n";
  page += row("Listening on", address);
  page += row("Targets list",
              options.TargetsFile.value_or("") + " (" + std::to_string(targets) + " targets)");
  page += row("Probes at once (--jobs)", std::to_string(options.Jobs));
  // The same product that ExporterRoutes gives its workers: 4 jobs allow 32 waiting probes.
  page += row("Probes waiting at most", std::to_string(options.Jobs * QueuedPerJob));
  page += row("Longest probe (--timeout)", std::to_string(options.TimeoutSeconds) + " s");
  page += row("Client library", options.Library);
  page += row("Passwords file", options.PasswordsFile.value_or("the default, where it exists"));
  page += row("TLS", web.Tls ? "on" : "off");
  page += row("Basic auth",
              web.Users.empty() ? "off" : "on, " + std::to_string(web.Users.size()) + " users");
  page += row("Modules file", options.ModulesFile.value_or("none"));
  for (const auto& [name, module] : modules) {
    page += row("Module " + HtmlEscaped(name), DescribeModule(module));
  }
  page += "</table>\n</body></html>\n";
  return page;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "ibapicheck: %s\n", message.c_str());
  return UsageErrorStatus;
}

}  // namespace

std::optional<int> HandOverToExporter(char**, const std::optional<std::string>&) {
  return std::nullopt;
}

// Asks the serving thread to stop and returns without waiting for it; false means that nothing is
// being served. It locks a mutex, so it belongs on an ordinary thread and not inside a signal
// handler.
bool StopServing(int) {
  StopFlag* flag = serving.load();
  if (flag == nullptr) {
    return false;
  }
  {
    const std::lock_guard<std::mutex> lock(flag->Mutex);
    // Set under the mutex, so that the change cannot fall between the waiter's test and its sleep,
    // where the notification would be missed.
    flag->Asked = true;
  }
  flag->Changed.notify_all();
  return true;
}

// Reads the targets and the configuration files before it opens the listener, and the listener
// before it loads the client library, so that a mistake in a file shows first. It returns only
// when it cannot serve; a normal stop ends the process from in here.
int ServeExporter(const PipelineInputs& inputs) {
  const Options& options = *inputs.Check;
  auto readTargets = ProbeTargets::Read(*inputs.Targets);
  if (auto* refusal = std::get_if<std::string>(&readTargets)) {
    return Refuse(*refusal);
  }
  ProbeTargets targets = std::get<ProbeTargets>(std::move(readTargets));
  WebConfig web;
  if (options.WebConfigFile) {
    auto read = ReadWebConfig(*options.WebConfigFile);
    if (auto* refusal = std::get_if<std::string>(&read)) {
      return Refuse(*refusal);
    }
    web = std::get<WebConfig>(std::move(read));
  }
  ProbeModules modules;
  if (options.ModulesFile) {
    auto read = ReadModules(*options.ModulesFile);
    if (auto* refusal = std::get_if<std::string>(&read)) {
      return Refuse(*refusal);
    }
    modules = std::get<ProbeModules>(std::move(read));
  }
  HttpSettings settings;
  if (web.Tls) {
    auto material = ReadTlsMaterial(*web.Tls);
    if (auto* refusal = std::get_if<std::string>(&material)) {
      return Refuse(*refusal);
    }
    settings.Tls = std::get<TlsMaterial>(std::move(material));
    settings.Auth = web.Tls->Auth;
    settings.MinVersion = web.Tls->MinVersion;
  }
  settings.Users = web.Users;
  if (!web.Users.empty() && !web.Tls) {
    std::fputs(
        "ibapicheck: basic auth without tls_server_config sends every password in clear; "
        "serve TLS beside it.\n",
        stderr);
  }
  // A socket the service manager handed over (a .socket unit) replaces --listen's.
  const std::optional<std::variant<Listening, std::string>> activated = TakeActivatedListener();
  // A handed-over socket that failed holds a message, and that refuses the start: there is no
  // falling back to --listen.
  auto listening = activated ? *activated : OpenListener(*options.Listen);
  if (auto* refusal = std::get_if<std::string>(&listening)) {
    return Refuse(*refusal);
  }
  settings.Socket = std::get<Listening>(listening);
  // Copied here because `settings` is moved into the server below, while the page and the start
  // message still need the address.
  const std::string address = settings.Socket.Address;

  // The client library reads its firebird.conf once for the life of the process: the
  // diagnosis reads the client's settings once too (at the first probe), not at every probe.
  ShareClientSettings();
  // The library, once for the life of the process. A load that never ends ends the program.
  Quiet quiet;
  const LoadedClient client = LoadClient(options, quiet, [](const Report& overrun, Step) {
    std::fputs(FormatText(overrun).c_str(), stderr);
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors, and it need not flush streams, hence the
    // fflush before it.
    std::_Exit(TimeoutStatus);
  });
  if (!client.Ready()) {
    std::fputs(FormatText(client.Loaded).c_str(), stderr);
    std::fputs("ibapicheck: the client library did not load: the exporter does not serve.\n",
               stderr);
    return ExitStatus(client.Loaded);
  }

  // Never destroyed: a probe thread still inside the library when the process ends reads them.
  std::string page = IndexPage(options, address, targets.Size(), web, modules);
  // The page is built first, since it needs the number of targets and the modules, and both are
  // moved away here.
  auto* routes =
      new ExporterRoutes(inputs, std::move(targets), std::move(modules), client, std::move(page));
  auto* server = new HttpServer(
      std::move(settings), [routes](const HttpRequest& request) { return routes->Handle(request); },
      [routes](unsigned status) { routes->CountRefused(status); });
  if (const auto refusal = server->Start()) {
    return Refuse(*refusal);
  }
  StopFlag flag;
  // Set only once the server has started. The flag is a local, but its address stays good because
  // the function no longer returns from here on.
  serving = &flag;
  std::fprintf(stderr, "ibapicheck: serving on %s://%s/%s until SIGTERM\n",
               web.Tls ? "https" : "http", address.c_str(),
               activated ? " (the service manager's socket, not --listen's)" : "");
  std::fflush(stderr);
  NotifyReady();
  {
    std::unique_lock<std::mutex> lock(flag.Mutex);
    flag.Changed.wait(lock, [&] { return flag.Asked; });
  }
  NotifyStopping();
  // Comes before AnswerAllStopping, which empties the list just once: a probe added after that
  // would miss its 503.
  server->StopTaking();
  routes->AnswerAllStopping();
  const auto until = Clock::now() + StopWait;
  // Looks every 20 ms and gives up after StopWait, so a check that hangs delays the stop by about
  // 2 s at most.
  while (!routes->Idle() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The answers given are on their way; a probe still in the library keeps its thread, so no
  // exit handler may run under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::fputs("ibapicheck: stopped serving.\n", stderr);
  std::fflush(stderr);
  // The status is the same whether or not a probe was still running when the wait ended.
  std::_Exit(PassedStatus);
}

}  // namespace check::exporter
