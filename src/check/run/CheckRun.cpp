// The check's entry points: the whole run, the client's load alone, and one target on a loaded
// client, each reachable from an interruption while it goes.
#include "check/run/CheckRun.h"

#include "check/run/WatchedSteps.h"

namespace check {

namespace {

// Runs `part` of `run`, reachable from `interruption` (when given) while it goes.
Report GoInterruptibly(WatchedSteps& run, Part part, Interruption* interruption) {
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
  WatchedSteps run(options, none, progress, onOverrun);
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
  WatchedSteps run(options, password, progress, onOverrun, &client);
  return GoInterruptibly(run, Part::Target, interruption);
}

Report RunCheck(const Options& options, const PasswordSource& password, Progress& progress,
                const OverrunHandler& onOverrun, Interruption* interruption) {
  WatchedSteps run(options, password, progress, onOverrun);
  return GoInterruptibly(run, Part::Whole, interruption);
}

}  // namespace check
