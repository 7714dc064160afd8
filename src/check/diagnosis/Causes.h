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

namespace check::diagnosis {

// The causes, in the catalogue's order.
#define IBAPI_CAUSES(CAUSE)                                            \
  CAUSE(NoListener, "no_listener")                                     \
  CAUSE(NoRoute, "no_route")                                           \
  CAUSE(HostUnknown, "host_unknown")                                   \
  CAUSE(NotFirebird, "not_firebird")                                   \
  CAUSE(ServerNotAnswering, "server_not_answering")                    \
  CAUSE(PortSyntax, "port_syntax")                                     \
  CAUSE(LocalPathReadAsRemote, "local_path_read_as_remote")            \
  CAUSE(LoginRejected, "login_rejected")                               \
  CAUSE(LoginDelay, "login_delay")                                     \
  CAUSE(UserNameTooLong, "user_name_too_long")                         \
  CAUSE(AuthPluginMismatch, "auth_plugin_mismatch")                    \
  CAUSE(WireCryptMismatch, "wire_crypt_mismatch")                      \
  CAUSE(LegacyAuthWithoutEncryption, "legacy_auth_without_encryption") \
  CAUSE(ProviderMissing, "provider_missing")                           \
  CAUSE(DatabaseMissing, "database_missing")                           \
  CAUSE(DatabasePermission, "database_permission")                     \
  CAUSE(AliasUnknown, "alias_unknown")                                 \
  CAUSE(DatabaseInUse, "database_in_use")                              \
  CAUSE(LockFolder, "lock_folder")                                     \
  CAUSE(NotADatabase, "not_a_database")                                \
  CAUSE(TruncatedDatabase, "truncated_database")                       \
  CAUSE(OdsUnsupported, "ods_unsupported")                             \
  CAUSE(NotAClientLibrary, "not_a_client_library")                     \
  CAUSE(UnencryptedConnection, "unencrypted_connection")               \
  CAUSE(LegacyAuthLogin, "legacy_auth_login")                          \
  CAUSE(CredentialsFromEnvironment, "credentials_from_environment")

enum class CauseId {
#define IBAPI_CAUSE_ENUM(name, key) name,
  IBAPI_CAUSES(IBAPI_CAUSE_ENUM)
#undef IBAPI_CAUSE_ENUM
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
  std::optional<ClientSettings> Settings;
  std::optional<DatabaseFileFacts> File;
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
