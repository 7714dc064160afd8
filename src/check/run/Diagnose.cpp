// The diagnosis stage: the facts gathered after a failed step or a passing attach, the plan of
// the retries with other client settings, and the causes named from them.
#include "check/run/Diagnose.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <tuple>

#include "check/CheckPlatform.h"
#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/NetworkPath.h"
#include "check/diagnosis/ServerWords.h"
#include "check/diagnosis/StructureCrossing.h"
#include "check/diagnosis/SystemFacts.h"
#include "check/run/ConnectionFacts.h"
#include "check/run/ServerLogFinding.h"
#include "check/run/SharedSettings.h"
#include "ibprocs/ibprocs.h"
#include "interface/ClientCodes.h"
#include "interface/ClientInterface.h"

namespace check {

namespace {

namespace dx = diagnosis;
using Clock = std::chrono::steady_clock;

// The network probe's share of the diagnosis's time: enough for a connect and a first answer
// from a working server (measured: a few milliseconds on loopback), short enough to leave
// time for the retries; and the room left before the diagnosis's end for the probe's last
// step to return.
constexpr std::chrono::milliseconds NetworkProbeLimit(2000);
// Taken off the diagnosis's deadline for the probe and its listener scan, and equally for the file
// examination, the alias lookup and the server log, so each of them is told to end before the
// deadline itself.
constexpr std::chrono::milliseconds NetworkProbeMargin(100);

// The descriptors an attach needs beyond those already open (a socket, the lock file, a
// plugin's library): a process with fewer left than this could not have made one.
constexpr unsigned long DescriptorsAnAttachNeeds = 4;

// Measured on the steady clock, so setting the system's time during a diagnosis cannot make a
// duration jump or turn negative.
std::int64_t MillisecondsSince(Clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 040755 gives
// "0755" and 041777 gives "1777". The mask limits the text to four digits, which is why eight
// bytes are enough.
std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// The name as the library behind the run reads it. A bridge maps drive letters as Windows'
// libraries read them.
dx::ConnectionNameReading ReadName(const Report& report) {
  dx::NameInput input;
  input.Name = report.Database.Name;
  input.DriveLetters = NamesHaveDriveLetters || report.Library.Behind.has_value();
  return dx::ReadConnectionName(input);
}

// Starts from the environment's settings, then adds which library ran and its version. The failed,
// unfinished and passing paths each call this, so they read their settings in the same way.
dx::ClientSettings GatherSettings(const Report& report) {
  dx::ClientSettingsInput input = dx::ReadSettingsEnvironment();
  // A bridge's settings are those of the Firebird library behind it.
  input.LibraryPath = report.Library.Behind ? report.Library.Behind : report.Library.Path;
  input.ClientVersion = report.Library.ClientVersion;
  return GatherRunSettings(input);
}

// Flattens the settings into the form the report carries. Where the lock folder does not exist,
// its owner and mode stay unset, while its path and usability are still copied.
ClientSettingsFacts SettingsFacts(const dx::ClientSettings& settings) {
  ClientSettingsFacts facts;
  if (!settings.ConfigFile.empty()) {
    facts.ConfigFile = settings.ConfigFile;
  }
  facts.ConfigFileExists = settings.ConfigFileExists;
  facts.AuthClient = settings.AuthClient.Value;
  facts.WireCrypt = settings.WireCrypt.Value;
  facts.Providers = settings.Providers.Value;
  facts.WireCryptPlugin = settings.WireCryptPlugin.Value;
  facts.LockFolder = settings.LockFolder.Path;
  if (settings.LockFolder.Facts.Exists) {
    // An account without a known name is given by its number, so uid 1000 appears as "1000" rather
    // than as an empty owner.
    facts.LockFolderOwner = settings.LockFolder.Facts.OwnerName.empty()
                                ? std::to_string(settings.LockFolder.Facts.Uid)
                                : settings.LockFolder.Facts.OwnerName;
    facts.LockFolderMode = Octal(settings.LockFolder.Facts.Mode);
  }
  facts.LockFolderUsable = settings.LockFolder.Usable;
  // For these two, just whether they are set goes into the facts; neither the user's name nor the
  // password is copied here.
  facts.IscUserSet = settings.IscUser.has_value();
  facts.IscPasswordSet = settings.IscPasswordSet;
  return facts;
}

// Turns cause IDs into report entries, in the order given, with the key and text from the
// catalogue. An entry without advice leaves the finding's own unset.
std::vector<Finding> Findings(const std::vector<dx::NamedCause>& causes) {
  std::vector<Finding> findings;
  for (const dx::NamedCause& cause : causes) {
    const dx::CauseEntry& entry = dx::DescribeCause(cause.Id);
    Finding finding;
    finding.Cause = entry.Key;
    finding.Text = entry.Text;
    if (entry.Fix != nullptr) {
      finding.Fix = entry.Fix;
    }
    for (const auto& [name, value] : cause.Facts) {
      // An empty value means the fact is not known and is dropped, so callers may put in an empty
      // string without testing it first, as DescribeConnection does for the protocol.
      if (!value.empty()) {
        finding.Facts.emplace_back(name, value);
      }
    }
    findings.push_back(std::move(finding));
  }
  return findings;
}

// Each cause of the network or of the file with the host and port, or the path, it is about.
void AddWhere(std::vector<dx::NamedCause>& causes, const dx::ConnectionNameReading& name) {
  // Must run before Findings, which copies the facts out. As emplace does not replace an existing
  // key, a host, port or path that NameCauses already gave a cause stays as it was.
  for (dx::NamedCause& cause : causes) {
    switch (cause.Id) {
      case dx::CauseId::NoListener:
      case dx::CauseId::NoRoute:
      case dx::CauseId::HostUnknown:
      case dx::CauseId::ServiceUnknown:
      case dx::CauseId::NotFirebird:
      case dx::CauseId::ServerNotAnswering:
        cause.Facts.emplace("host", name.Host);
        // A service name is shown as it was written in the connection name; without one, the
        // number is shown, such as "3050".
        cause.Facts.emplace("port", name.Service.value_or(std::to_string(name.Port)));
        break;
      case dx::CauseId::DatabaseMissing:
      case dx::CauseId::DatabasePermission:
      case dx::CauseId::NotADatabase:
      case dx::CauseId::TruncatedDatabase:
      case dx::CauseId::OdsUnsupported:
      case dx::CauseId::DatabaseInUse:
        cause.Facts.emplace("path", name.Path);
        break;
      default:
        break;
    }
  }
}

// An attach that no server answered: it timed out, or its codes say so.
bool FailedOnNetwork(const StepResult& attach) {
  // A timeout counts whatever codes it carries, since it may have ended with none to look at.
  if (attach.Status == StepStatus::Timeout) {
    return true;
  }
  // One matching code anywhere in the list is enough; it need not be the first.
  return std::any_of(attach.Codes.begin(), attach.Codes.end(), client_codes::IsNoServerAnswered);
}

// The file behind the name where this machine holds it: embedded, or through a server on
// loopback whose listening process is visible (whose account opens the file).
std::optional<dx::DatabaseFileFacts> ExamineFile(const Report& report,
                                                 const dx::ConnectionNameReading& name,
                                                 const std::optional<dx::FirebirdRelease>& engine,
                                                 int port,
                                                 const std::optional<dx::NetworkPathResult>& net,
                                                 Clock::time_point deadline) {
  // A bridge maps the name to a file of its own; the name does not say which.
  if (report.Library.Behind || name.Path.empty()) {
    return std::nullopt;
  }
  // Embedded, this process opens the file itself, so access is judged for the current user, and
  // the library's release can be compared with the file's structure.
  if (name.Route == dx::RouteKind::Embedded) {
    return dx::ExamineDatabaseFile({name.Path, dx::CurrentUserId(), engine});
  }
  // An alias or a name that is not an absolute path does not tell where the file lies, and a host
  // other than loopback keeps it on another machine.
  if (!name.LoopbackHost || name.PathIsAlias || name.Path.front() != '/') {
    return std::nullopt;
  }
  // Where several addresses have a listener with a known owner, the last one in the list is taken.
  std::optional<dx::ProcessFacts> owner;
  if (net) {
    for (const dx::AddressProbe& probe : net->Addresses) {
      if (probe.Listener && probe.Listener->Owner) {
        owner = probe.Listener->Owner;
      }
    }
  }
  // The probe runs just for attaches that failed on the network, so after a refusal by a working
  // server there is no result to take the owner from and the listener is looked up here.
  if (!owner) {
    owner = dx::FindListener(port, deadline).Owner;
  }
  // Without the owner's uid there is no account to judge the file's permissions for, so no facts
  // are better than facts for the wrong user.
  if (!owner) {
    return std::nullopt;
  }
  // Through a server, whose release is not known before it has answered.
  return dx::ExamineDatabaseFile({name.Path, owner->Uid, std::nullopt});
}

}  // namespace

// Replaces the report's earlier diagnosis as a whole, including with empty parts. The loop has to
// come before the moves, as it reads the findings that the move below takes out of the result.
void ApplyDiagnosis(Report& report, DiagnosisResult result) {
  for (const Finding& finding : result.Diagnosis) {
    if (finding.Cause == dx::DescribeCause(dx::CauseId::NotAClientLibrary).Key) {
      report.Library.Verdict = finding.Text;
    }
  }
  report.Diagnosis = std::move(result.Diagnosis);
  report.Connection = std::move(result.Connection);
  report.ClientSettings = std::move(result.ClientSettings);
  report.Retries = std::move(result.Retries);
  report.DiagnosisMilliseconds = result.Milliseconds;
  report.FirebirdAnswered = result.FirebirdAnswered;
}

// Names causes just where the load recorded which entry points it found; otherwise the result
// holds no finding, only the time taken. No name, setting or network is examined.
DiagnosisResult DiagnoseLibrary(const Report& report) {
  DiagnosisResult result;
  const Clock::time_point started = Clock::now();
  if (report.Library.Found) {
    dx::DiagnosisFacts facts;
    facts.Step = dx::Outcome::LoadFailed;
    facts.EntryPointsFound = *report.Library.Found;
    result.Diagnosis = Findings(dx::NameCauses(facts));
  }
  result.Milliseconds = MillisecondsSince(started);
  return result;
}

// First of three stages. The caller then asks NextRetrySeconds before each planned attempt, makes
// it and appends its outcome, and finally hands everything to NameFailedAttachCauses. No attempt
// is made here; the one deadline set at the start covers the gathering and the attempts together.
PendingAttachDiagnosis GatherFailedAttach(const Report& report, int timeoutSeconds, bool noRetry) {
  PendingAttachDiagnosis pending;
  DiagnosisResult& result = pending.Result;
  dx::DiagnosisFacts& facts = pending.Facts;
  pending.Started = Clock::now();
  pending.Deadline = pending.Started + std::chrono::seconds(timeoutSeconds);
  const Clock::time_point deadline = pending.Deadline;
  const StepResult& attach = report.At(Step::Attach);

  facts.Step = dx::Outcome::AttachFailed;
  facts.Codes = attach.Codes;
  facts.AttachMilliseconds = attach.Milliseconds;
  facts.Name = ReadName(report);
  facts.User = report.Database.User;
  facts.CredentialsFromEnvironment = report.Database.Password == PasswordFrom::Environment;
  const dx::ClientSettings settings = GatherSettings(report);
  facts.Settings = settings;
  result.ClientSettings = SettingsFacts(settings);

  facts.SystemErrorSaid = dx::ReadSystemError(attach.Messages);
  // The pair is assigned in the order found, then supported; swapping the two would turn the
  // reported mismatch round.
  if (const auto structures = dx::ReadStructureWords(attach.Messages)) {
    std::tie(facts.OdsFound, facts.OdsSupported) = *structures;
  }
  if (std::find(attach.Codes.begin(), attach.Codes.end(), client_codes::isc_random) !=
      attach.Codes.end()) {
    // The bridge's message and the lines that go on from it (the settings line, the reason);
    // for its own time bound, every message, the server's name first.
    const bool timeBound =
        std::any_of(attach.Messages.begin(), attach.Messages.end(),
                    [](const std::string& m) { return m.rfind(dx::BridgeTimeLimitStart, 0) == 0; });
    for (const std::string& message : attach.Messages) {
      // This test comes first so that, once a message has opened the text, each later one is
      // joined to it whatever it begins with. With messages A, B, C where B has the bridge's
      // start, the result is "B C"; with the time bound's start in any of them, it is "A B C".
      if (facts.BridgeSays) {
        *facts.BridgeSays += " " + message;
      } else if (timeBound || message.rfind(dx::BridgeMessageStart, 0) == 0) {
        facts.BridgeSays = message;
      }
    }
  }
  if (const std::optional<dx::DescriptorUse> use = dx::ProcessDescriptors()) {
    // With a limit of 1024, 1020 open descriptors count as exhausted and 1019 do not.
    facts.DescriptorsExhausted =
        use->NoneLeft || use->Open + DescriptorsAnAttachNeeds >= use->Limit;
    facts.DescriptorUse = std::to_string(use->Open) + " of " + std::to_string(use->Limit);
  }

  const dx::ConnectionNameReading& name = *facts.Name;
  // A service name's port is the one the services list gives it, never Firebird's default.
  int& port = pending.Port;
  port = name.Port;
  if (name.Route == dx::RouteKind::Remote && name.Service) {
    const dx::ServiceLookup service = dx::LookUpService(*name.Service);
    // Unresolved means that the lookup was made and gave no port. A lookup that could not be made
    // is not held against the name; the port read from the name is then kept.
    facts.ServiceUnresolved = service.Examined && !service.Port;
    port = service.Port.value_or(port);
  }
  // An unresolved service leaves no port worth probing, and a server that answered with an error
  // of its own needs no probe.
  if (name.Route == dx::RouteKind::Remote && FailedOnNetwork(attach) && !facts.ServiceUnresolved) {
    dx::NetworkPathInput input;
    input.Host = name.Host;
    input.Port = port;
    input.DatabasePath = name.Path;
    input.Login = report.Database.User;
    // The earlier bound wins: with a timeout of 1 second the probe gets about 0.9 seconds, with 10
    // seconds it gets 2. The scan below is bound by the diagnosis's deadline alone.
    input.Deadline = std::min(deadline - NetworkProbeMargin, Clock::now() + NetworkProbeLimit);
    input.ScanDeadline = deadline - NetworkProbeMargin;
    facts.Network = dx::ProbeNetworkPath(input);
    result.FirebirdAnswered = dx::AnsweredAsFirebird(*facts.Network);
  }
  if (!facts.ServiceUnresolved) {
    // Runs after the probe because it takes the listener's owner from the probe's result where
    // there is one.
    facts.File = ExamineFile(report, name, settings.Release, port, facts.Network,
                             deadline - NetworkProbeMargin);
  }
  if (name.Route == dx::RouteKind::Remote && name.LoopbackHost && name.PathIsAlias &&
      std::find(attach.Codes.begin(), attach.Codes.end(), client_codes::isc_io_open_err) !=
          attach.Codes.end()) {
    // An alias the server could not open: its own databases.conf says whether it defines it.
    const std::optional<dx::ProcessFacts> owner =
        dx::FindListener(port, deadline - NetworkProbeMargin).Owner;
    if (owner) {
      facts.ServerAlias = dx::ReadServerAlias(*owner, name.Path);
    }
  }

  // An attach that timed out is not repeated, as each attempt could wait as long again. With no
  // attempts planned, NextRetrySeconds returns nothing on its first call.
  if (!noRetry && attach.Status == StepStatus::Failed) {
    // Kept in the pending state since ReadRetries later needs the same settings that the plan was
    // made from.
    pending.Settings = dx::RetrySettings{settings.AuthClient.Value, settings.WireCrypt.Value,
                                         settings.Providers.Value,  settings.ConfigFile,
                                         settings.Release,          settings.WireCryptPlugin.Value};
    pending.Attempts = dx::PlanRetries(attach.Codes, pending.Settings, name.Route);
  }
  return pending;
}

std::optional<int> NextRetrySeconds(const PendingAttachDiagnosis& pending,
                                    const std::vector<dx::RetryOutcome>& made) {
  // The number of outcomes is also the index of the next attempt, so outcomes must be appended in
  // the plan's order, one for each attempt. The emptiness test guards back().
  if (made.size() >= pending.Attempts.size() ||
      (!made.empty() && dx::EndsRetries(pending.Facts.Codes, made.back()))) {
    return std::nullopt;
  }
  // Whole seconds, rounded down: 1.9 seconds left allows an attempt of 1 second, 0.9 allows none.
  // Rounding up would let an attempt run past the deadline.
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(pending.Deadline - Clock::now()).count();
  if (left < 1) {
    return std::nullopt;
  }
  return static_cast<int>(left);
}

// Takes the pending state by value and moves its result out, so this is the last use of it.
DiagnosisResult NameFailedAttachCauses(PendingAttachDiagnosis pending,
                                       const std::vector<dx::RetryOutcome>& made) {
  DiagnosisResult result = std::move(pending.Result);
  dx::DiagnosisFacts& facts = pending.Facts;
  if (!made.empty()) {
    // Outcome i belongs to planned attempt i. There may be fewer outcomes than attempts, but more
    // would read past the plan.
    for (std::size_t i = 0; i < made.size(); ++i) {
      result.Retries.push_back(
          {pending.Attempts[i].Config, made[i].Passed, made[i].Codes, made[i].Milliseconds});
    }
    facts.Retry = dx::ReadRetries(facts.Codes, pending.Attempts, made, pending.Settings);
  }

  // Follows ReadRetries, so that what the attempts showed is among the facts the causes are named
  // from.
  std::vector<dx::NamedCause> causes = dx::NameCauses(facts);
  AddWhere(causes, *facts.Name);
  // The steady clock has no calendar time, so the attach's start is worked back from the system
  // clock: with an attach of 300 ms and a diagnosis running for 2 seconds, it is 2.3 seconds ago.
  AddServerLog(causes, *facts.Name, pending.Port, facts.Network,
               std::chrono::system_clock::now() -
                   std::chrono::milliseconds(facts.AttachMilliseconds) -
                   (Clock::now() - pending.Started),
               pending.Deadline - NetworkProbeMargin);
  result.Diagnosis = Findings(causes);
  // Counted from the start of the gathering, so the time of the attempts is included.
  result.Milliseconds = MillisecondsSince(pending.Started);
  return result;
}

// Gives nothing for a route that is not remote. It makes no connection itself; the result of a
// probe with this input can go to DiagnoseUnfinishedAttach.
std::optional<dx::NetworkPathInput> AttachProbeInput(const Report& report,
                                                     Clock::time_point deadline) {
  const dx::ConnectionNameReading name = ReadName(report);
  if (name.Route != dx::RouteKind::Remote) {
    return std::nullopt;
  }
  dx::NetworkPathInput input;
  input.Port = name.Port;
  if (name.Service) {
    const dx::ServiceLookup service = dx::LookUpService(*name.Service);
    // Stricter than GatherFailedAttach: a lookup without a port ends it here, even where the
    // lookup could not be made.
    if (!service.Port) {
      return std::nullopt;
    }
    input.Port = *service.Port;
  }
  input.Host = name.Host;
  input.DatabasePath = name.Path;
  input.Login = report.Database.User;
  input.Deadline = deadline;
  input.ScanDeadline = deadline;
  return input;
}

// There are no codes or messages to go by, so the causes rest on the name, the settings and the
// given probe. No file is examined and no retry planned.
DiagnosisResult DiagnoseUnfinishedAttach(const Report& report,
                                         const dx::NetworkPathResult& network) {
  DiagnosisResult result;
  const Clock::time_point started = Clock::now();
  dx::DiagnosisFacts facts;
  facts.Step = dx::Outcome::AttachFailed;
  facts.Name = ReadName(report);
  facts.User = report.Database.User;
  const dx::ClientSettings settings = GatherSettings(report);
  facts.Settings = settings;
  result.ClientSettings = SettingsFacts(settings);
  facts.Network = network;
  result.FirebirdAnswered = dx::AnsweredAsFirebird(network);
  std::vector<dx::NamedCause> causes = dx::NameCauses(facts);
  AddWhere(causes, *facts.Name);
  result.Diagnosis = Findings(causes);
  result.Milliseconds = MillisecondsSince(started);
  return result;
}

// The causes named here belong to an attach that passed; they are remarks on the connection, drawn
// from its encryption, login method and credentials.
DiagnosisResult DescribeConnection(const Report& report, const ConnectionAnswer& answer) {
  DiagnosisResult result;
  const Clock::time_point started = Clock::now();
  const dx::ConnectionNameReading name = ReadName(report);
  ConnectionFacts connection = ReadConnectionFacts(report, name, answer);

  dx::DiagnosisFacts facts;
  facts.Step = dx::Outcome::AttachPassed;
  facts.Name = name;
  facts.User = report.Database.User;
  facts.CredentialsFromEnvironment = report.Database.Password == PasswordFrom::Environment;
  facts.Encrypted = connection.Encrypted;
  facts.AuthMethod = connection.AuthMethod;
  const dx::ClientSettings settings = GatherSettings(report);
  facts.Settings = settings;
  result.ClientSettings = SettingsFacts(settings);
  std::vector<dx::NamedCause> causes = dx::NameCauses(facts);
  for (dx::NamedCause& cause : causes) {
    if (cause.Id == dx::CauseId::UnencryptedConnection) {
      cause.Facts["protocol"] = connection.Protocol.value_or("");
      cause.Facts["wire_crypt"] = settings.WireCrypt.Value;
    } else if (cause.Id == dx::CauseId::LegacyAuthLogin) {
      cause.Facts["auth_client"] = settings.AuthClient.Value;
    } else if (cause.Id == dx::CauseId::CredentialsFromEnvironment) {
      // The variable's name is shown, not its value.
      cause.Facts["password"] = "ISC_PASSWORD";
    }
  }
  result.Diagnosis = Findings(causes);
  // Moved last, because the loop above still reads the protocol from it.
  result.Connection = std::move(connection);
  result.Milliseconds = MillisecondsSince(started);
  return result;
}

// Two entries come out as " A: x; B: y." after the colon; the flag picks the separator before each
// entry.
std::string CauseListSentence() {
  std::string sentence = "Causes the diagnosis names (the IDs of the JSON's \"diagnosis\"):";
  bool first = true;
  for (const dx::CauseEntry& entry : dx::CauseCatalogue()) {
    sentence += first ? " " : "; ";
    sentence += entry.Key;
    sentence += ": ";
    sentence += entry.Meaning;
    first = false;
  }
  return sentence + ".";
}

}  // namespace check
