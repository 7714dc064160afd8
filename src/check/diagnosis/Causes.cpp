// The rules that name causes from a step's codes and gathered facts.
#include "check/diagnosis/Causes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "check/diagnosis/StructureCrossing.h"
#include "check/diagnosis/WindowsPath.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {

namespace {

enum Weight { Possible = 1, Likely = 2, Certain = 3 };

class Naming {
 public:
  void Add(CauseId id, int weight, std::map<std::string, std::string> facts = {}) {
    for (Candidate& candidate : candidates_) {
      if (candidate.Cause.Id == id) {
        candidate.Weight = std::max(candidate.Weight, weight);
        candidate.Cause.Facts.merge(facts);
        return;
      }
    }
    candidates_.push_back({{id, std::move(facts)}, weight, candidates_.size()});
  }
  bool Has(CauseId id) const {
    return std::any_of(candidates_.begin(), candidates_.end(),
                       [id](const Candidate& c) { return c.Cause.Id == id; });
  }
  std::vector<NamedCause> Ordered() {
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.Weight > b.Weight; });
    std::vector<NamedCause> causes;
    for (Candidate& candidate : candidates_) {
      causes.push_back(std::move(candidate.Cause));
    }
    return causes;
  }

 private:
  struct Candidate {
    NamedCause Cause;
    int Weight;
    std::size_t Order;
  };
  std::vector<Candidate> candidates_;
};

bool HasCode(const DiagnosisFacts& facts, std::int64_t code) {
  return std::find(facts.Codes.begin(), facts.Codes.end(), code) != facts.Codes.end();
}

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

bool IsRemote(const DiagnosisFacts& facts) {
  return facts.Name && facts.Name->Route == RouteKind::Remote;
}

bool Said(const DiagnosisFacts& facts, SystemError error) { return facts.SystemErrorSaid == error; }

// The names Firebird's and InterBase's server programs run under: a port owned by another
// program is not a hung Firebird server, whatever it does with the connection.
bool IsFirebirdServerProgram(const std::string& program) {
  constexpr std::array<const char*, 7> Programs = {
      "firebird", "fbserver", "fb_smp_server", "fb_inet_server", "fbguard", "ibserver", "ibguard"};
  return std::any_of(Programs.begin(), Programs.end(),
                     [&](const char* name) { return program == name; });
}

// The plugins a Firebird 3 or 4 server logs in with unless configured otherwise: a client that
// offers all of them shares one with every such server.
bool OffersEveryServerPlugin(const std::string& authClient) {
  return SettingHas(authClient, "Srp") && SettingHas(authClient, "Srp256") &&
         SettingHas(authClient, "Legacy_Auth");
}

void NameFromNetwork(const NetworkPathResult& network, Naming& naming) {
  if (!network.Resolved) {
    naming.Add(CauseId::HostUnknown, network.ResolveTimedOut ? Likely : Certain,
               {{"resolver", network.ResolveTimedOut ? std::string("no answer within the time")
                                                     : network.ResolveError.value_or("")}});
    return;
  }
  bool connected = false;
  bool timedOut = false;
  bool refused = !network.Addresses.empty();
  for (const AddressProbe& probe : network.Addresses) {
    connected = connected || probe.Connect == ConnectOutcome::Connected;
    timedOut = timedOut || probe.Connect == ConnectOutcome::TimedOut ||
               probe.Connect == ConnectOutcome::Unreachable;
    refused = refused && probe.Connect == ConnectOutcome::Refused;
    if (probe.Connect != ConnectOutcome::Connected) {
      continue;
    }
    std::map<std::string, std::string> where = {{"address", probe.Address}};
    if (probe.Listener && probe.Listener->Owner) {
      const ProcessFacts& owner = *probe.Listener->Owner;
      where["pid"] = std::to_string(owner.Pid);
      where["program"] = owner.Program;
      where["state"] = owner.Stopped ? "stopped" : "running";
    }
    const bool otherProgram = probe.Listener && probe.Listener->Owner &&
                              !IsFirebirdServerProgram(probe.Listener->Owner->Program);
    if (probe.Answer == AnswerOutcome::Nothing && otherProgram) {
      // Silent, but not a Firebird server: restarting it would not help.
      where["answer"] = "nothing within the time";
      naming.Add(CauseId::NotFirebird, Certain, where);
    } else if (probe.Answer == AnswerOutcome::Nothing) {
      naming.Add(CauseId::ServerNotAnswering, Certain, where);
    } else if (probe.Answer == AnswerOutcome::Answered && probe.Look &&
               probe.Look->Kind != AnswerKind::Firebird) {
      where["answer"] = AnswerKindText(probe.Look->Kind);
      where["looks_like"] = probe.Look->Preview;
      naming.Add(CauseId::NotFirebird, Certain, where);
    } else if (probe.Answer == AnswerOutcome::Closed) {
      where["answer"] = "closed without a byte";
      naming.Add(CauseId::NotFirebird, Possible, where);
    } else if (probe.Answer == AnswerOutcome::Failed) {
      // Taken, then reset before any answer: a listener that closes at once, such as a proxy
      // whose backend is down.
      where["answer"] = "reset: " + probe.Error.value_or("");
      naming.Add(CauseId::NotFirebird, Possible, where);
    }
  }
  if (!connected && refused) {
    naming.Add(CauseId::NoListener, Certain);
  } else if (!connected && timedOut) {
    naming.Add(CauseId::NoRoute, Certain);
  }
}

// A missing file or missing rights matter only when the engine could not open the file
// (`openFailed`); a file's own bytes tell of themselves.
// Where the library's messages carry the opener's own system error, that error names the
// cause (NameFromCodes) and this process's look at the file only says where it disagrees: a
// server in a container, a chroot or a mount namespace sees another filesystem.
void NameFromFile(const DiagnosisFacts& facts, Naming& naming, int weight, bool openFailed) {
  const DatabaseFileFacts& file = *facts.File;
  const bool serverSaid =
      Said(facts, SystemError::NoSuchFile) || Said(facts, SystemError::PermissionDenied);
  const bool localDenied = file.File.Exists && (!file.Opener.FoldersSearchable ||
                                                !file.Opener.Read || !file.Opener.Write);
  if (openFailed && serverSaid) {
    const bool saysMissing = Said(facts, SystemError::NoSuchFile);
    std::string seen;
    if (saysMissing && file.File.Exists) {
      seen = "a file at this path";
    } else if (!saysMissing && !file.File.Exists) {
      seen = "no file at this path";
    } else if (!saysMissing && !localDenied) {
      seen = "a file that the opener's account may read and write";
    }
    if (!seen.empty()) {
      naming.Add(saysMissing ? CauseId::DatabaseMissing : CauseId::DatabasePermission, Certain,
                 {{"this_machine", "this process sees " + seen +
                                       ": the opener sees another filesystem (a container, a "
                                       "chroot or a mount namespace)"}});
    }
    openFailed = false;  // the file causes are the opener's words, named from the codes
  }
  if (!file.File.Exists) {
    if (openFailed) {
      naming.Add(CauseId::DatabaseMissing, weight);
    }
    return;
  }
  if (openFailed && localDenied) {
    std::map<std::string, std::string> found = {{"account", file.OpenerName},
                                                {"owner", file.File.OwnerName},
                                                {"mode", Octal(file.File.Mode)}};
    if (file.Opener.FirstClosedFolder) {
      found["closed_folder"] = *file.Opener.FirstClosedFolder;
    }
    naming.Add(CauseId::DatabasePermission, weight, found);
  }
  if (file.NotADatabase) {
    naming.Add(CauseId::NotADatabase, weight);
  }
  if (file.Truncated) {
    naming.Add(CauseId::TruncatedDatabase, weight,
               {{"size", std::to_string(file.File.Size)},
                {"needed", std::to_string(file.NeededSize.value_or(0))}});
  }
  if (file.OdsUnsupported && file.Header) {
    naming.Add(CauseId::OdsUnsupported, weight,
               {{"ods", std::to_string(file.Header->OdsMajor) + "." +
                            std::to_string(file.Header->OdsMinor)},
                {"written_by", file.WrittenBy.value_or("not known")}});
  }
  // Through a server, the server itself holds the file.
  for (const FileLockHolder& holder : file.Holders) {
    if (!IsRemote(facts) && !holder.ThisProcess && holder.Process.Pid > 0) {
      naming.Add(
          CauseId::DatabaseInUse, weight,
          {{"pid", std::to_string(holder.Process.Pid)}, {"program", holder.Process.Program}});
      break;
    }
  }
}

void NameFromCodes(const DiagnosisFacts& facts, Naming& naming) {
  const std::optional<ClientSettings>& settings = facts.Settings;
  const bool network = facts.Network && facts.Network->Examined;
  if (facts.ServiceUnresolved) {
    // No connect was made and no host was looked up for it: no network cause applies.
    const std::string service = facts.Name ? facts.Name->Service.value_or("") : "";
    const bool number = !service.empty() && std::all_of(service.begin(), service.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    naming.Add(CauseId::ServiceUnknown, Certain,
               {{"service", service},
                {"port_out_of_range",
                 number ? "a number outside 1 to 65535 names no port, and no service has it as "
                          "its name"
                        : ""}});
  }
  if (facts.SystemErrorSaid == SystemError::TooManyOpenFiles || facts.DescriptorsExhausted) {
    naming.Add(CauseId::DescriptorLimit, Certain,
               {{"process", facts.SystemErrorSaid == SystemError::TooManyOpenFiles &&
                                    IsRemote(facts) && HasCode(facts, client_codes::isc_io_error)
                                ? "the server"
                                : "this process"},
                {"descriptors", facts.DescriptorUse}});
  }
  const bool noDescriptor =
      facts.SystemErrorSaid == SystemError::TooManyOpenFiles || facts.DescriptorsExhausted;
  if ((HasCode(facts, client_codes::isc_host_unknown) ||
       HasCode(facts, client_codes::isc_net_lookup_err)) &&
      !facts.ServiceUnresolved) {
    naming.Add(CauseId::HostUnknown, network ? Possible : Certain);
  }
  if (HasCode(facts, client_codes::isc_net_connect_err) && !network && !facts.ServiceUnresolved &&
      !noDescriptor) {
    naming.Add(CauseId::NoListener, Likely);
    naming.Add(CauseId::NoRoute, Possible);
  }
  if (HasCode(facts, client_codes::isc_login)) {
    naming.Add(CauseId::LoginRejected, Certain, {{"user", facts.User}});
    if (facts.AttachMilliseconds >= 8000) {
      naming.Add(CauseId::LoginDelay, Likely,
                 {{"milliseconds", std::to_string(facts.AttachMilliseconds)}});
    }
  }
  if (HasCode(facts, client_codes::isc_login_error) && !noDescriptor) {
    // A client that offers every plugin shares one with the server: the login itself failed
    // on the server's side (a plugin the client lacks is found by the retry).
    const std::string authClient = settings ? settings->AuthClient.Value : DefaultAuthClient;
    if (OffersEveryServerPlugin(authClient) &&
        !(facts.Retry && facts.Retry->Cause == CauseId::AuthPluginMismatch)) {
      naming.Add(CauseId::LoginCheckFailed, Likely, {{"auth_client", authClient}});
    } else {
      naming.Add(CauseId::AuthPluginMismatch, Certain, {{"auth_client", authClient}});
    }
  }
  if (HasCode(facts, client_codes::isc_psw_attach)) {
    // The server could not open its security database.
    naming.Add(CauseId::LoginCheckFailed, Certain);
  }
  if (HasCode(facts, client_codes::isc_missing_data_structures)) {
    // The security database lacks the tables of the server's plugin: no user was ever made
    // for it there.
    naming.Add(CauseId::NoUsersForPlugin, Certain);
  }
  if (HasCode(facts, client_codes::isc_conf_access_denied)) {
    const bool path = facts.Name && !facts.Name->PathIsAlias;
    naming.Add(CauseId::DatabaseAccessDenied, Certain,
               {{"path", facts.Name ? facts.Name->Path : ""},
                {"reading", path ? "a path, which DatabaseAccess = None refuses whole and "
                                   "Restrict refuses outside its folders"
                                 : ""}});
  }
  if (HasCode(facts, client_codes::isc_shutdown)) {
    naming.Add(CauseId::DatabaseShutdown, Certain);
  }
  if (HasCode(facts, client_codes::isc_service_unknown)) {
    naming.Add(CauseId::ServiceUnknown, Certain);
  }
  if (!network && (HasCode(facts, client_codes::isc_net_read_err) ||
                   HasCode(facts, client_codes::isc_net_write_err) ||
                   HasCode(facts, client_codes::isc_lost_db_connection))) {
    naming.Add(CauseId::ServerNotAnswering, Possible);
  }
  if (HasCode(facts, client_codes::isc_wirecrypt_incompatible)) {
    naming.Add(CauseId::WireCryptMismatch, Certain,
               {{"wire_crypt", settings ? settings->WireCrypt.Value : DefaultWireCrypt}});
  }
  if (HasCode(facts, client_codes::isc_miss_wirecrypt) &&
      !(facts.Retry && facts.Retry->Cause == CauseId::WireCryptPluginMismatch)) {
    const bool clientDisables = settings && SettingHas(settings->WireCrypt.Value, "Disabled");
    // A client that offers no Legacy_Auth logged in with a keyed plugin: it had a key, so no
    // encryption plugin is shared. Otherwise either side may be short.
    const bool keyedLogin = settings && !SettingHas(settings->AuthClient.Value, "Legacy_Auth");
    std::map<std::string, std::string> plugins;
    if (settings && !settings->WireCryptPlugin.Value.empty()) {
      plugins["client_plugins"] = settings->WireCryptPlugin.Value;
    }
    if (keyedLogin && !clientDisables) {
      naming.Add(CauseId::WireCryptPluginMismatch, Likely, plugins);
    } else {
      naming.Add(CauseId::WireCryptMismatch, clientDisables ? Certain : Possible);
      naming.Add(CauseId::LegacyAuthWithoutEncryption, clientDisables ? Possible : Likely);
      if (!clientDisables) {
        naming.Add(CauseId::WireCryptPluginMismatch, Possible, plugins);
      }
    }
  }
  if (HasCode(facts, client_codes::isc_unavailable)) {
    // The engine provider of the library's release; with the release not known, any engine
    // provider of the table's releases serves.
    const bool release = settings && settings->Release;
    const std::string needed = IsRemote(facts) ? std::string("Remote")
                               : release       ? std::string(settings->Release->Engine)
                                               : EveryEngineProvider();
    const bool known = settings && !settings->Providers.Value.empty();
    bool lacking = known;
    for (const std::string& provider : SettingItems(needed)) {
      lacking = lacking && !SettingHas(settings->Providers.Value, provider);
    }
    // Named only where the client's Providers (known) lacks it, or where they are not known.
    if (lacking || !known) {
      naming.Add(CauseId::ProviderMissing, lacking ? Certain : Possible,
                 {{"needed", needed}, {"providers", known ? settings->Providers.Value : ""}});
    }
  }
  if (HasCode(facts, client_codes::isc_connect_reject)) {
    if (facts.User.size() >= 32) {
      naming.Add(CauseId::UserNameTooLong, Certain, {{"bytes", std::to_string(facts.User.size())}});
    } else if (!network) {
      naming.Add(CauseId::NotFirebird, Possible);
      naming.Add(CauseId::ServerNotAnswering, Possible);
    }
  }
  if (HasCode(facts, client_codes::isc_wrong_ods)) {
    naming.Add(CauseId::OdsUnsupported, Certain, DescribeStructureCrossing(facts));
  }
  if (HasCode(facts, client_codes::isc_bad_db_format)) {
    naming.Add(CauseId::NotADatabase, Certain);
  }
  // No code names a cut database: the engine's "file shorter than expected" comes as the free
  // text code isc_random, which the bridge uses for every failure of its own (a settings typo,
  // its own time bound). Only the file's size against its pages in use names it (NameFromFile).
  if (HasCode(facts, client_codes::isc_already_opened)) {
    naming.Add(CauseId::DatabaseInUse, Certain);
  }
  if (HasCode(facts, client_codes::isc_sys_request)) {
    const bool unusable = settings && !settings->LockFolder.Usable;
    naming.Add(CauseId::LockFolder, unusable ? Certain : Likely,
               {{"lock_folder", settings ? settings->LockFolder.Path : ""}});
  }
  const bool openFailed =
      HasCode(facts, client_codes::isc_io_error) && HasCode(facts, client_codes::isc_io_open_err);
  const std::string said = facts.SystemErrorSaid ? SystemErrorText(*facts.SystemErrorSaid) : "";
  const bool aliasName = IsRemote(facts) && facts.Name->PathIsAlias;
  if (openFailed && Said(facts, SystemError::PermissionDenied)) {
    // Only a file can be refused: the name was found, as an alias or as a path.
    naming.Add(CauseId::DatabasePermission, Certain, {{"opener_says", said}});
  } else if (openFailed && Said(facts, SystemError::NoSuchFile) && aliasName && facts.ServerAlias) {
    // The server's own databases.conf, read on this machine, tells the two readings apart.
    if (facts.ServerAlias->Defined) {
      naming.Add(CauseId::DatabaseMissing, Certain,
                 {{"opener_says", said},
                  {"alias", facts.Name->Path},
                  {"alias_file", facts.ServerAlias->Path},
                  {"defined_in", facts.ServerAlias->File}});
    } else {
      naming.Add(CauseId::AliasUnknown, Certain,
                 {{"alias", facts.Name->Path},
                  {"opener_says", said},
                  {"not_defined_in", facts.ServerAlias->File}});
    }
  } else if (openFailed && Said(facts, SystemError::NoSuchFile) && aliasName) {
    // An alias that is not defined is opened as a file in the server's folder, and an alias
    // whose file is missing fails the same way: both readings, the alias's first.
    naming.Add(CauseId::AliasUnknown, Likely,
               {{"alias", facts.Name->Path},
                {"opener_says", said},
                {"reading",
                 "the server reads a name with no folder as an alias of its "
                 "databases.conf, or else as a file in its own folder; either is "
                 "missing"}});
    naming.Add(CauseId::DatabaseMissing, Likely, {{"opener_says", said}});
  } else if (openFailed && Said(facts, SystemError::NoSuchFile)) {
    naming.Add(CauseId::DatabaseMissing, Certain, {{"opener_says", said}});
  } else if (openFailed && facts.SystemErrorSaid) {
    // Another system error (a folder, no descriptor left): no missing file, no alias.
  } else if (openFailed) {
    if (aliasName) {
      naming.Add(CauseId::AliasUnknown, Certain, {{"alias", facts.Name->Path}});
      naming.Add(CauseId::DatabaseMissing, Possible);
    } else if (!facts.File) {
      naming.Add(CauseId::DatabaseMissing, Likely);
      naming.Add(CauseId::DatabasePermission, Possible);
    }
  }
}

}  // namespace

std::vector<NamedCause> NameCauses(const DiagnosisFacts& facts) {
  Naming naming;
  if (facts.Step == Outcome::LoadFailed) {
    if (facts.EntryPointsFound < 13) {
      naming.Add(CauseId::NotAClientLibrary, Certain,
                 {{"found", std::to_string(facts.EntryPointsFound)}});
    }
    return naming.Ordered();
  }
  if (facts.Step == Outcome::AttachPassed) {
    if (IsRemote(facts) && facts.Encrypted == false) {
      naming.Add(CauseId::UnencryptedConnection, Likely);
    }
    if (facts.AuthMethod == "Legacy_Auth") {
      naming.Add(CauseId::LegacyAuthLogin, Likely);
    }
    if (facts.CredentialsFromEnvironment) {
      naming.Add(CauseId::CredentialsFromEnvironment, Likely);
    }
    return naming.Ordered();
  }

  if (facts.BridgeSays) {
    naming.Add(CauseId::BridgeFailure, Certain, {{"bridge_says", *facts.BridgeSays}});
  }
  if (facts.Retry) {
    naming.Add(facts.Retry->Cause, Certain,
               {{"setting", facts.Retry->Setting}, {"where", facts.Retry->Where}});
  }
  if (facts.Name && facts.Name->PortInPath) {
    const bool failedThere = HasCode(facts, client_codes::isc_network_error) ||
                             HasCode(facts, client_codes::isc_io_error);
    naming.Add(CauseId::PortSyntax, failedThere ? Certain : Likely,
               {{"port", std::to_string(*facts.Name->PortInPath)},
                {"name", facts.Name->SuggestedName.value_or("")}});
  }
  if (facts.Name && facts.Name->LocalPathReadAsRemote) {
    naming.Add(CauseId::LocalPathReadAsRemote, Certain);
  }
  if (std::optional<NamedCause> drive = ReadWindowsPath(facts)) {
    naming.Add(drive->Id, Certain, std::move(drive->Facts));
  }
  if (facts.Network && facts.Network->Examined) {
    NameFromNetwork(*facts.Network, naming);
  }
  NameFromCodes(facts, naming);
  // Facts of the file confirm a code's cause, or name one of their own less surely; for a
  // remote name only where the server's codes are about the file: the login or the encryption
  // failed before the server looked at it.
  const bool fileCode = HasCode(facts, client_codes::isc_io_error) ||
                        HasCode(facts, client_codes::isc_wrong_ods) ||
                        HasCode(facts, client_codes::isc_bad_db_format) ||
                        HasCode(facts, client_codes::isc_bug_check);
  if (facts.File && (fileCode || !IsRemote(facts))) {
    NameFromFile(facts, naming, fileCode ? Certain : Likely,
                 HasCode(facts, client_codes::isc_io_error));
  }
  if (facts.Settings && !facts.Settings->LockFolder.Usable && !IsRemote(facts)) {
    naming.Add(CauseId::LockFolder, Possible, {{"lock_folder", facts.Settings->LockFolder.Path}});
  }
  if (facts.CredentialsFromEnvironment) {
    naming.Add(CauseId::CredentialsFromEnvironment,
               HasCode(facts, client_codes::isc_login) ? Likely : Possible);
  }
  return naming.Ordered();
}

}  // namespace check::diagnosis
