// The cause catalogue, and the rules that name causes from a step's codes and gathered facts.
#include "check/diagnosis/Causes.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "interface/ClientCodes.h"

namespace check::diagnosis {

namespace {

constexpr std::array<CauseEntry, 26> Catalogue = {{
    {CauseId::NoListener, "no_listener", "nothing listens on that host and port",
     "Nothing listens on the server's port: the connect was refused.",
     "Start the Firebird server, or name the port it listens on (RemoteServicePort in the "
     "server's firebird.conf) as host/port:path; a server bound to localhost (RemoteBindAddress) "
     "takes no connection from another machine."},
    {CauseId::NoRoute, "no_route", "the connect timed out: a firewall or a route that drops",
     "The connect to the server's port timed out: a firewall, or a route that drops the packets.",
     "Open the port (3050 unless RemoteServicePort in the server's firebird.conf says otherwise) "
     "in the firewalls between this machine and the server, or check the server's address."},
    {CauseId::HostUnknown, "host_unknown", "the host name does not resolve",
     "The host name does not resolve to an address.",
     "Check the host name, or add it to the name service or to the hosts file."},
    {CauseId::NotFirebird, "not_firebird", "the port answers, but not as Firebird",
     "Something answers on the port, but not as a Firebird server.",
     "Name the port the Firebird server listens on (RemoteServicePort in its firebird.conf) as "
     "host/port:path, or move the other program off the port."},
    {CauseId::ServerNotAnswering, "server_not_answering",
     "the connect succeeds, but no Firebird answer comes within the time",
     "The port takes the connection, but no answer comes within the time: the server is stopped "
     "or hung.",
     "Restart the server process that owns the port."},
    {CauseId::PortSyntax, "port_syntax", "the name has host:PORT:path, which goes to port 3050",
     "The name has host:PORT:path, which the library reads as the path \"PORT:path\" on port 3050.",
     "Write the port after a slash: host/PORT:path."},
    {CauseId::LocalPathReadAsRemote, "local_path_read_as_remote",
     "a local path with a ':' is read as a host and a port",
     "The local path holds a ':', so the library reads the text before it as a host and a port "
     "on this machine.",
     "Move or rename the file so that its path has no ':'."},
    {CauseId::LoginRejected, "login_rejected",
     "the user name or the password is not accepted (the server does not say which)",
     "The server did not accept the user name or the password; it does not say which.",
     "Check both; the user must be defined in the server's security database for a login plugin "
     "in the client's AuthClient."},
    {CauseId::LoginDelay, "login_delay", "the server made the login wait after earlier failures",
     "The server made this login wait, as it does for 8 s after four failed logins within 8 s from "
     "one address.",
     "Correct the login that fails, and wait 8 s before the next attempt."},
    {CauseId::UserNameTooLong, "user_name_too_long",
     "the user name has 32 bytes or more, which the server rejects",
     "The user name has 32 bytes or more, which a Firebird 3 server rejects as a connection.",
     "Use a user name of at most 31 bytes."},
    {CauseId::AuthPluginMismatch, "auth_plugin_mismatch",
     "the client and the server have no login plugin in common",
     "The client and the server have no login plugin in common.",
     "Add a plugin that the server takes to AuthClient in the client's firebird.conf, or the "
     "client's to AuthServer in the server's firebird.conf."},
    {CauseId::WireCryptMismatch, "wire_crypt_mismatch",
     "one side requires encryption that the other disables",
     "One side requires wire encryption and the other disables it.",
     "Set WireCrypt = Enabled in the firebird.conf of the side that says Disabled or Required."},
    {CauseId::LegacyAuthWithoutEncryption, "legacy_auth_without_encryption",
     "the server logs in only with Legacy_Auth, which gives no key, and requires encryption",
     "The server logs in only with Legacy_Auth, which gives no encryption key, and it requires "
     "wire encryption, so no login can pass.",
     "In the server's firebird.conf, add Srp to AuthServer (with the user defined for Srp) or set "
     "WireCrypt = Enabled."},
    {CauseId::ProviderMissing, "provider_missing",
     "the client's Providers lacks the one this name needs",
     "The client's Providers lacks the provider this name needs: Engine12 for a local path, "
     "Remote for a server.",
     "Add it to Providers in the client's firebird.conf; the default is Remote, Engine12, "
     "Loopback."},
    {CauseId::DatabaseMissing, "database_missing",
     "the file does not exist where it is opened (on the server, for a remote name)",
     "The database file does not exist where it is opened; for a remote name that is on the "
     "server.",
     "Check the path; for a remote name, give the path as the server sees it."},
    {CauseId::DatabasePermission, "database_permission",
     "the account that opens the file may not read or write it",
     "The account that opens the file may not read or write it, or may not search a folder above "
     "it.",
     "Give that account (this user when embedded, the server's account through a server) read "
     "and write rights on the file and search rights on its folders."},
    {CauseId::AliasUnknown, "alias_unknown", "the server has no such alias",
     "The name asks the server for an alias, which it does not define.",
     "Define the alias in the server's databases.conf, or give the database's full path."},
    {CauseId::DatabaseInUse, "database_in_use", "another process holds the embedded database",
     "Another process holds the database, and the embedded engine opens a file for one process "
     "at a time.",
     "Close that program, reach the database through a server, or set ServerMode = SuperClassic "
     "in the client's firebird.conf so that processes share it."},
    {CauseId::LockFolder, "lock_folder", "the lock folder cannot be used by this user",
     "The engine's lock folder cannot be used by this user.",
     "Set FIREBIRD_LOCK to a folder this user may write, or give this user write rights on the "
     "lock folder."},
    {CauseId::NotADatabase, "not_a_database", "the file is not a database",
     "The file is not a database: its first page is no database header.", "Check the path."},
    {CauseId::TruncatedDatabase, "truncated_database", "the file is shorter than its header says",
     "The file is shorter than its header says: a copy or a transfer that stopped early.",
     "Copy the database again in full, or restore it from a backup."},
    {CauseId::OdsUnsupported, "ods_unsupported",
     "the file's on-disk structure is one this engine does not open",
     "The file's on-disk structure is one this engine does not open.",
     "Back it up with the gbak of the version that wrote it, and restore the backup with this "
     "version's gbak."},
    {CauseId::NotAClientLibrary, "not_a_client_library",
     "the library is not an InterBase-compatible client",
     "The library is not an InterBase-compatible client library: it lacks most of the interface's "
     "names.",
     "Load Firebird's client library (fbclient) or InterBase's gds32 under the name the program "
     "loads."},
    {CauseId::UnencryptedConnection, "unencrypted_connection",
     "a passing remote connection is not encrypted", "The remote connection is not encrypted.",
     "Set WireCrypt = Required in the client's firebird.conf to refuse unencrypted connections."},
    {CauseId::LegacyAuthLogin, "legacy_auth_login",
     "a passing connection logged in with Legacy_Auth",
     "The connection logged in with Legacy_Auth, whose password check is weak and which gives no "
     "encryption key.",
     "Define the user for Srp on the server, and put Srp256 or Srp first in AuthClient in the "
     "client's firebird.conf."},
    {CauseId::CredentialsFromEnvironment, "credentials_from_environment",
     "the library took the user or password from ISC_USER / ISC_PASSWORD",
     "The library took the user name or the password from ISC_USER or ISC_PASSWORD without "
     "saying so.",
     "Unset ISC_USER and ISC_PASSWORD, or give the user and the password to the program."},
}};

static_assert(Catalogue.size() == static_cast<std::size_t>(CauseId::CredentialsFromEnvironment) + 1,
              "one catalogue entry for each cause");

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
    if (probe.Answer == AnswerOutcome::Nothing) {
      naming.Add(CauseId::ServerNotAnswering, Certain, where);
    } else if (probe.Answer == AnswerOutcome::Answered && probe.Look &&
               probe.Look->Kind != AnswerKind::Firebird) {
      where["answer"] = AnswerKindText(probe.Look->Kind);
      where["looks_like"] = probe.Look->Preview;
      naming.Add(CauseId::NotFirebird, Certain, where);
    } else if (probe.Answer == AnswerOutcome::Closed) {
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
void NameFromFile(const DiagnosisFacts& facts, Naming& naming, int weight, bool openFailed) {
  const DatabaseFileFacts& file = *facts.File;
  if (!file.File.Exists) {
    if (openFailed) {
      naming.Add(CauseId::DatabaseMissing, weight);
    }
    return;
  }
  if (openFailed && (!file.Opener.FoldersSearchable || !file.Opener.Read || !file.Opener.Write)) {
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
  if (HasCode(facts, client_codes::isc_host_unknown) ||
      HasCode(facts, client_codes::isc_net_lookup_err)) {
    naming.Add(CauseId::HostUnknown, network ? Possible : Certain);
  }
  if (HasCode(facts, client_codes::isc_net_connect_err) && !network) {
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
  if (HasCode(facts, client_codes::isc_login_error)) {
    naming.Add(CauseId::AuthPluginMismatch, Certain,
               {{"auth_client", settings ? settings->AuthClient.Value : DefaultAuthClient}});
  }
  if (HasCode(facts, client_codes::isc_wirecrypt_incompatible)) {
    naming.Add(CauseId::WireCryptMismatch, Certain,
               {{"wire_crypt", settings ? settings->WireCrypt.Value : DefaultWireCrypt}});
  }
  if (HasCode(facts, client_codes::isc_miss_wirecrypt)) {
    const bool clientDisables = settings && SettingHas(settings->WireCrypt.Value, "Disabled");
    naming.Add(CauseId::WireCryptMismatch, clientDisables ? Certain : Possible);
    naming.Add(CauseId::LegacyAuthWithoutEncryption, clientDisables ? Possible : Likely);
  }
  if (HasCode(facts, client_codes::isc_unavailable)) {
    const char* needed = IsRemote(facts) ? "Remote" : "Engine12";
    const bool lacking = settings && !SettingHas(settings->Providers.Value, needed);
    naming.Add(CauseId::ProviderMissing, lacking ? Certain : Possible,
               {{"needed", needed},
                {"providers", settings ? settings->Providers.Value : DefaultProviders}});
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
    naming.Add(CauseId::OdsUnsupported, Certain);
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
  if (HasCode(facts, client_codes::isc_io_error) && HasCode(facts, client_codes::isc_io_open_err)) {
    if (IsRemote(facts) && facts.Name->PathIsAlias) {
      naming.Add(CauseId::AliasUnknown, Certain, {{"alias", facts.Name->Path}});
      naming.Add(CauseId::DatabaseMissing, Possible);
    } else if (!facts.File) {
      naming.Add(CauseId::DatabaseMissing, Likely);
      naming.Add(CauseId::DatabasePermission, Possible);
    }
  }
}

}  // namespace

std::span<const CauseEntry> CauseCatalogue() { return Catalogue; }

const CauseEntry& DescribeCause(CauseId id) { return Catalogue[static_cast<std::size_t>(id)]; }

std::optional<CauseId> CauseByKey(const std::string& key) {
  for (const CauseEntry& entry : Catalogue) {
    if (key == entry.Key) {
      return entry.Id;
    }
  }
  return std::nullopt;
}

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
  if (facts.Network && facts.Network->Examined) {
    NameFromNetwork(*facts.Network, naming);
  }
  NameFromCodes(facts, naming);
  if (facts.File) {
    // Facts of the file confirm a code's cause, or name one of their own less surely.
    const bool fileCode = HasCode(facts, client_codes::isc_io_error) ||
                          HasCode(facts, client_codes::isc_wrong_ods) ||
                          HasCode(facts, client_codes::isc_bad_db_format) ||
                          HasCode(facts, client_codes::isc_bug_check);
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
