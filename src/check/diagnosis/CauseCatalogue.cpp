// The cause catalogue: each cause's key, meaning, sentence and fix, in one table.
#include <array>

#include "check/diagnosis/Causes.h"

namespace check::diagnosis {

namespace {

constexpr std::array<CauseEntry, 35> Catalogue = {{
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
    {CauseId::ServiceUnknown, "service_unknown",
     "the port after '/' is no number from 1 to 65535 and no service this machine knows",
     "The name's port after the slash is neither a number from 1 to 65535 nor a service name "
     "in this machine's services list, so it names no port on the server.",
     "Write the port number after the slash (host/3050:path), or add the service to the "
     "services file (/etc/services)."},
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
    {CauseId::WindowsPath, "windows_path",
     "a Windows drive path where no Windows reads it: its letter is taken as a host",
     "The name's path starts with a Windows drive (C:\\...), but the system that reads it is not "
     "Windows: a server on Linux, or this machine's library for a name with no host, takes the "
     "letter before the ':' for a host name.",
     "Give the path as the server's own system writes it (/srv/data/employee.fdb on Linux, or "
     "an alias of its databases.conf); a drive path is read as one only by a server on Windows, "
     "named before it (host:C:\\Data\\EMPLOYEE.FDB)."},
    {CauseId::LoginRejected, "login_rejected",
     "the user name or the password is not accepted (the server does not say which)",
     "The server did not accept the user name or the password; it does not say which.",
     "Check both. The user may also be defined for another plugin only: a user made for "
     "Legacy_UserManager (kept from an upgrade from 2.5) while the server logs in with Srp is "
     "unknown to Srp; define it for Srp (ALTER USER ... USING PLUGIN Srp) or add Legacy_Auth to "
     "AuthServer in the server's firebird.conf."},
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
    {CauseId::LoginCheckFailed, "login_check_failed",
     "the server could not check the login, though the client offers its plugins",
     "The server could not check the login: the client offers every plugin a Firebird server "
     "logs in with, so its security database is missing, unreadable by its account, or held by "
     "another server process (or it takes only a plugin of its own).",
     "Read the server's firebird.log for this attach; check SecurityDatabase in the server's "
     "firebird.conf, that the file exists and the server's account may read and write it, and "
     "that no other server process uses the same file."},
    {CauseId::NoUsersForPlugin, "no_users_for_plugin",
     "the server's security database has no users for its login plugin",
     "The server's security database holds no users for the plugin it logs in with (\"Install "
     "incomplete\"): it was made new and no user was created for that plugin, or it comes from "
     "another version.",
     "Create the user for the server's plugin in its security database (CREATE USER ... USING "
     "PLUGIN Srp, as SYSDBA embedded on that file), or point SecurityDatabase in the server's "
     "firebird.conf at the one its package installed."},
    {CauseId::WireCryptMismatch, "wire_crypt_mismatch",
     "one side requires encryption that the other disables",
     "One side requires wire encryption and the other disables it.",
     "Set WireCrypt = Enabled in the firebird.conf of the side that says Disabled or Required."},
    {CauseId::WireCryptPluginMismatch, "wire_crypt_plugin_mismatch",
     "encryption is required and the two sides have no encryption plugin in common",
     "Wire encryption is required, and the client and the server have no encryption plugin in "
     "common: a Firebird 3.0 client has Arc4 alone, and ChaCha and ChaCha64 need wire protocol "
     "16, a Firebird 4.0 or later client.",
     "Use a client that has one of the server's plugins (a Firebird 4.0 or later client for "
     "ChaCha), or add one of the client's (Arc4) to WireCryptPlugin in the server's "
     "firebird.conf."},
    {CauseId::LegacyAuthWithoutEncryption, "legacy_auth_without_encryption",
     "the server logs in only with Legacy_Auth, which gives no key, and requires encryption",
     "The server logs in only with Legacy_Auth, which gives no encryption key, and it requires "
     "wire encryption, so no login can pass.",
     "In the server's firebird.conf, add Srp256 or Srp to AuthServer (with the user defined for "
     "Srp) or set WireCrypt = Enabled."},
    {CauseId::ProviderMissing, "provider_missing",
     "the client's Providers lacks the one this name needs",
     "The client's Providers lacks the provider this name needs: the library's engine for a "
     "local path (Engine12 in Firebird 3.0, Engine13 in 4.0 and 5.0), Remote for a server.",
     "Add it to Providers in the client's firebird.conf; the default is Remote, the library's "
     "engine, Loopback."},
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
    {CauseId::DatabaseAccessDenied, "database_access_denied",
     "the server's DatabaseAccess does not allow a database at that path",
     "The server's configuration does not allow a database at this path: its DatabaseAccess is "
     "None, which takes aliases only, or Restrict to folders that do not hold the path.",
     "Give the database's alias from the server's databases.conf, or move the file into a folder "
     "that DatabaseAccess = Restrict names in the server's firebird.conf (or add its folder "
     "there)."},
    {CauseId::DatabaseInUse, "database_in_use", "another process holds the embedded database",
     "Another process holds the database, and the embedded engine opens a file for one process "
     "at a time.",
     "Close that program, reach the database through a server, or set ServerMode = SuperClassic "
     "in the client's firebird.conf so that processes share it."},
    {CauseId::DatabaseShutdown, "database_shutdown", "the database is shut down",
     "The database is shut down: it takes no attachment (a full shutdown), or only the owner's "
     "or SYSDBA's (single or multi).",
     "Bring it back online with gfix -online on the database, as SYSDBA or its owner, once the "
     "work that shut it down is done."},
    {CauseId::LockFolder, "lock_folder", "the lock folder cannot be used by this user",
     "The engine's lock folder cannot be used by this user.",
     "Set FIREBIRD_LOCK to a folder this user may write, or give this user write rights on the "
     "lock folder."},
    {CauseId::DescriptorLimit, "descriptor_limit",
     "the process that opens the file or socket has no file descriptor left",
     "The process that opens the file or the socket has no file descriptor left (\"Too many "
     "open files\").",
     "Raise the limit on open files (ulimit -n, LimitNOFILE in a systemd unit) of that process, "
     "or run fewer targets at once (--jobs)."},
    {CauseId::NotADatabase, "not_a_database", "the file is not a database",
     "The file is not a database: its first page is no database header.", "Check the path."},
    {CauseId::TruncatedDatabase, "truncated_database", "the file is shorter than its header says",
     "The file is shorter than its header says: a copy or a transfer that stopped early.",
     "Copy the database again in full, or restore it from a backup."},
    {CauseId::OdsUnsupported, "ods_unsupported",
     "the file's on-disk structure is one this engine does not open",
     "The file's on-disk structure is one this engine does not open: another Firebird version "
     "wrote it.",
     "Back it up with the gbak of the version that wrote it, and restore the backup with this "
     "version's gbak."},
    {CauseId::BridgeFailure, "bridge_failure",
     "the bridge gds32.dll failed by itself, before Firebird's library was asked",
     "The bridge gds32.dll failed by itself (its settings, its files or its own time bound), not "
     "Firebird's library or the server.",
     "Mend what the bridge's message names: the line of its gds32.conf, the file it could not "
     "read, or the time bound it gives."},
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

}  // namespace check::diagnosis
