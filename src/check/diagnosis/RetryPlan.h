// Asking again with other client settings: which configuration items to try after a failed
// attach, and what their outcomes say. The attaches themselves are the run's; this only plans
// and reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ConnectionName.h"

namespace check::diagnosis {

// The most attaches a diagnosis adds: the server makes every login wait 8 s after four failed
// ones within 8 s from one address.
inline constexpr std::size_t MostRetries = 3;

// The client settings a retry may change; nothing else is ever changed, least of all the user
// or the password.
struct RetrySettings {
  std::string AuthClient = DefaultAuthClient;
  std::string WireCrypt = DefaultWireCrypt;
  std::string Providers;
  std::string ConfigFile;  // the client's firebird.conf, named in the fix
  // The library's release, whose engine provider a local name needs; nothing when not known.
  std::optional<FirebirdRelease> Release = std::nullopt;
  std::string WireCryptPlugin = {};  // the client's, in effect; empty when not known
};

struct RetryAttempt {
  // The text of the attach's configuration item (isc_dpb_config), "Name=value".
  std::string Config;
  // What a pass with it would show.
  CauseId Suspected;
};

// The attempts to make after an attach failed with `codes`, in order, at most MostRetries.
// None when the codes hold isc_login (the login was refused: asking again only adds to the
// server's count of failures), and none for codes that a client setting cannot change.
std::vector<RetryAttempt> PlanRetries(const std::vector<std::int64_t>& codes,
                                      const RetrySettings& settings, RouteKind route);

struct RetryOutcome {
  bool Passed = false;
  std::vector<std::int64_t> Codes;  // when it failed
  std::int64_t Milliseconds = 0;
};

// Whether the run stops asking after `outcome`: it passed, its error differs from the first
// attach's `original` codes, or the login was refused.
bool EndsRetries(const std::vector<std::int64_t>& original, const RetryOutcome& outcome);

// The finding of a login that had a key and was still refused as unencrypted: no wire
// encryption plugin in common, with the server's WireCryptPlugin to hold one of the client's.
RetryFinding WirePluginFinding(const RetrySettings& settings);

// The cause the outcomes show, from the first that passed or changed the error; nothing when
// every attempt failed as the first attach did. `outcomes` holds one outcome per attempt made,
// in the order of `attempts`.
std::optional<RetryFinding> ReadRetries(const std::vector<std::int64_t>& original,
                                        const std::vector<RetryAttempt>& attempts,
                                        const std::vector<RetryOutcome>& outcomes,
                                        const RetrySettings& settings);

}  // namespace check::diagnosis
