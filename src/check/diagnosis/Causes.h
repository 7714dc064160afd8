// The causes the diagnosis can name, each with what is wrong and what to do, in one table; and
// the naming of causes, in order of likelihood, from a failed step's codes and the facts
// gathered about it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/NetworkPath.h"
#include "check/diagnosis/ServerAliases.h"
#include "check/diagnosis/ServerWords.h"

namespace check::diagnosis {

// How every message of the bridge gds32.dll's own failures begins (it reports them under
// isc_random, a free text, which a server's "Auth sync failure" and a cut file share).
inline constexpr const char* BridgeMessageStart = "The bridge gds32.dll";
// How the second message of the bridge's own time bound begins: the first names the server
// that did not answer within the bridge's "timeout =", this one names that setting's file.
inline constexpr const char* BridgeTimeLimitStart = "The time limit is the \"";

// The causes, in the catalogue's order; the catalogue gives each its key and sentences.
enum class CauseId {
  NoListener,
  NoRoute,
  HostUnknown,
  ServiceUnknown,
  NotFirebird,
  ServerNotAnswering,
  PortSyntax,
  LocalPathReadAsRemote,
  WindowsPath,
  LoginRejected,
  LoginDelay,
  UserNameTooLong,
  AuthPluginMismatch,
  LoginCheckFailed,
  NoUsersForPlugin,
  WireCryptMismatch,
  WireCryptPluginMismatch,
  LegacyAuthWithoutEncryption,
  ProviderMissing,
  DatabaseMissing,
  DatabasePermission,
  AliasUnknown,
  DatabaseAccessDenied,
  DatabaseInUse,
  DatabaseShutdown,
  LockFolder,
  DescriptorLimit,
  NotADatabase,
  TruncatedDatabase,
  OdsUnsupported,
  BridgeFailure,
  NotAClientLibrary,
  UnencryptedConnection,
  LegacyAuthLogin,
  CredentialsFromEnvironment,
};

struct CauseEntry {
  CauseId Id;
  const char* Key;      // the ID that reports and scripts see: "no_listener", ...
  const char* Meaning;  // a few words, for the tables of README and the manual page
  const char* Text;     // one sentence: what is wrong
  const char* Fix;      // one sentence: what to do, naming the setting and the file; may be null
};

// Every cause, in the order of CauseId.
std::span<const CauseEntry> CauseCatalogue();
const CauseEntry& DescribeCause(CauseId id);
// The cause whose key is `key`; nothing for an unknown key.
std::optional<CauseId> CauseByKey(const std::string& key);

// Which step the facts are about.
enum class Outcome {
  LoadFailed,    // the library did not load, or resolved few of the interface's names
  AttachFailed,  // the attach failed (Codes hold its error codes)
  AttachPassed,  // the attach passed; the connection facts describe it
};

// What a retry with other client settings showed (see RetryPlan.h).
struct RetryFinding {
  CauseId Cause;
  std::string Setting;  // "AuthClient = Legacy_Auth": what fixed it or showed it
  std::string Where;    // the file to put it in, or "the server's firebird.conf"
};

struct DiagnosisFacts {
  Outcome Step = Outcome::AttachFailed;
  std::vector<std::int64_t> Codes;
  std::int64_t AttachMilliseconds = 0;
  int EntryPointsFound = 26;
  std::optional<ConnectionNameReading> Name;
  std::string User;  // the user name the attach sent
  // The run took the user name or the password from ISC_USER / ISC_PASSWORD (it gave the
  // library none of its own while those were set).
  bool CredentialsFromEnvironment = false;
  std::optional<NetworkPathResult> Network;
  // The name's service (host/service:path) is not in this machine's services list: the library
  // made no connect, and no port is known.
  bool ServiceUnresolved = false;
  // The operating-system error that the library's messages carry after its codes: for a remote
  // name the server's own (it sends the number), for a local one this process's.
  std::optional<SystemError> SystemErrorSaid;
  // The bridge's own message, where the failure is the bridge's (its settings, its files, its
  // own time bound) and not Firebird's: see BridgeMessageStart.
  std::optional<std::string> BridgeSays;
  // This process had (nearly) no file descriptor left when the diagnosis looked.
  bool DescriptorsExhausted = false;
  std::string DescriptorUse;  // "61 of 64", for the finding
  std::optional<ClientSettings> Settings;
  std::optional<DatabaseFileFacts> File;
  // For an alias asked of a server on this machine: what its own databases.conf says of it.
  std::optional<AliasReading> ServerAlias;
  // The engine's own words on a wrong structure ("found 13.0, support 12.0"): the structure
  // of the file and the one the engine that refused it opens.
  std::optional<std::string> OdsFound;
  std::optional<std::string> OdsSupported;
  std::optional<RetryFinding> Retry;
  // A passing remote connection: encrypted or not, and the login plugin used.
  std::optional<bool> Encrypted;
  std::optional<std::string> AuthMethod;
};

struct NamedCause {
  CauseId Id;
  // The facts behind it, as short texts: "host" -> "db.example", "port" -> "3051", ...
  std::map<std::string, std::string> Facts;
};

// The causes `facts` point to, most likely first; empty when none fits. Pure: it reads only
// `facts`.
std::vector<NamedCause> NameCauses(const DiagnosisFacts& facts);

}  // namespace check::diagnosis
