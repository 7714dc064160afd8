// Planning the retries with other client settings, and reading what they showed.
#include "check/diagnosis/RetryPlan.h"

#include <algorithm>
#include <array>

#include "interface/ClientCodes.h"

namespace check::diagnosis {

namespace {

// The login plugins of a Firebird 3 client, in the order of its default AuthClient.
constexpr std::array<const char*, 3> ClientPlugins = {"Srp256", "Srp", "Legacy_Auth"};
// Plugins that give the wire encryption a key.
constexpr const char* KeyedPlugins = "Srp256, Srp";

bool Has(const std::vector<std::int64_t>& codes, std::int64_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool SameItems(const std::string& a, const std::string& b) {
  const auto left = SettingItems(a);
  const auto right = SettingItems(b);
  return left.size() == right.size() &&
         std::all_of(left.begin(), left.end(),
                     [&](const std::string& item) { return SettingHas(b, item); });
}

std::string ValueOf(const std::string& config) {
  const auto equals = config.find('=');
  return equals == std::string::npos ? std::string() : config.substr(equals + 1);
}

std::string NameOf(const std::string& config) { return config.substr(0, config.find('=')); }

std::string Where(const RetrySettings& settings) {
  return settings.ConfigFile.empty() ? std::string("the client's firebird.conf")
                                     : settings.ConfigFile;
}

// The line to write in the file for a passing `attempt`.
std::string FixFor(const RetryAttempt& attempt) {
  return NameOf(attempt.Config) + " = " + ValueOf(attempt.Config);
}

// The client's plugins with those it lacks: the default list's, in its order, then any other
// the client offers.
std::string EveryPlugin(const std::string& authClient) {
  std::string list;
  for (const char* plugin : ClientPlugins) {
    list += (list.empty() ? "" : ", ") + std::string(plugin);
  }
  for (const std::string& plugin : SettingItems(authClient)) {
    if (!SettingHas(list, plugin)) {
      list += ", " + plugin;
    }
  }
  return list;
}

}  // namespace

RetryFinding WirePluginFinding(const RetrySettings& settings) {
  // ChaCha and ChaCha64 need wire protocol 16, which a Firebird 4.0 client speaks: a client
  // whose plugins lack them reaches such a server only with a newer client, or with a plugin
  // of its own added on the server's side.
  std::string setting = "WireCryptPlugin = " + (settings.WireCryptPlugin.empty()
                                                    ? std::string("a plugin the client has")
                                                    : settings.WireCryptPlugin);
  if (!SettingHas(settings.WireCryptPlugin, "ChaCha")) {
    setting += ", or a Firebird 4.0 or later client (ChaCha)";
  }
  return RetryFinding{CauseId::WireCryptPluginMismatch, setting, "the server's firebird.conf"};
}

std::vector<RetryAttempt> PlanRetries(const std::vector<std::int64_t>& codes,
                                      const RetrySettings& settings, RouteKind route) {
  std::vector<RetryAttempt> attempts;
  if (Has(codes, client_codes::isc_login)) {
    return attempts;
  }
  auto add = [&attempts](std::string config, CauseId suspected) {
    const bool planned = std::any_of(attempts.begin(), attempts.end(),
                                     [&](const RetryAttempt& a) { return a.Config == config; });
    if (!planned && attempts.size() < MostRetries) {
      attempts.push_back({std::move(config), suspected});
    }
  };
  const bool cryptEnabled = SameItems(settings.WireCrypt, "Enabled");
  if (Has(codes, client_codes::isc_wirecrypt_incompatible) && !cryptEnabled) {
    add("WireCrypt=Enabled", CauseId::WireCryptMismatch);
  }
  if (Has(codes, client_codes::isc_miss_wirecrypt)) {
    if (SettingHas(settings.WireCrypt, "Disabled")) {
      add("WireCrypt=Enabled", CauseId::WireCryptMismatch);
    }
    if (SettingHas(settings.AuthClient, "Legacy_Auth")) {
      add(std::string("AuthClient=") + KeyedPlugins, CauseId::LegacyAuthWithoutEncryption);
    }
  }
  // One attempt with every plugin the client has, rather than one per plugin: each failed
  // login counts towards the server's delay.
  const bool lacksPlugins =
      std::any_of(ClientPlugins.begin(), ClientPlugins.end(),
                  [&](const char* p) { return !SettingHas(settings.AuthClient, p); });
  if (Has(codes, client_codes::isc_login_error) && lacksPlugins) {
    add("AuthClient=" + EveryPlugin(settings.AuthClient), CauseId::AuthPluginMismatch);
  }
  // The release's own default Providers, which hold both a server's and its engine's; with
  // the release not known, no list can be offered.
  if (Has(codes, client_codes::isc_unavailable) && settings.Release) {
    const char* needed = route == RouteKind::Remote ? "Remote" : settings.Release->Engine;
    if (!SettingHas(settings.Providers, needed)) {
      add(std::string("Providers=") + settings.Release->Providers, CauseId::ProviderMissing);
    }
  }
  if (Has(codes, client_codes::isc_connect_reject)) {
    if (!cryptEnabled) {
      add("WireCrypt=Enabled", CauseId::WireCryptMismatch);
    }
    if (lacksPlugins) {
      add("AuthClient=" + EveryPlugin(settings.AuthClient), CauseId::AuthPluginMismatch);
    }
  }
  return attempts;
}

bool EndsRetries(const std::vector<std::int64_t>& original, const RetryOutcome& outcome) {
  return outcome.Passed || outcome.Codes != original || Has(outcome.Codes, client_codes::isc_login);
}

std::optional<RetryFinding> ReadRetries(const std::vector<std::int64_t>& original,
                                        const std::vector<RetryAttempt>& attempts,
                                        const std::vector<RetryOutcome>& outcomes,
                                        const RetrySettings& settings) {
  for (std::size_t i = 0; i < outcomes.size() && i < attempts.size(); ++i) {
    const RetryOutcome& outcome = outcomes[i];
    const RetryAttempt& attempt = attempts[i];
    if (attempt.Suspected == CauseId::LegacyAuthWithoutEncryption && !outcome.Passed &&
        outcome.Codes == original && Has(outcome.Codes, client_codes::isc_miss_wirecrypt) &&
        !SettingHas(settings.WireCrypt, "Disabled")) {
      // A login with keyed plugins alone, by a client that does not disable encryption, got
      // past the login and was still refused as unencrypted: it had a key, and the two sides
      // have no encryption plugin in common.
      return WirePluginFinding(settings);
    }
    if (!EndsRetries(original, outcome)) {
      continue;
    }
    if (attempt.Suspected == CauseId::LegacyAuthWithoutEncryption) {
      // The login went through Legacy_Auth and gave no key. With only keyed plugins offered:
      // no plugin in common means the server takes Legacy_Auth alone; a pass, or a refused
      // password, means the server takes Srp but the login used Legacy_Auth.
      if (!outcome.Passed && Has(outcome.Codes, client_codes::isc_login_error)) {
        return RetryFinding{CauseId::LegacyAuthWithoutEncryption,
                            "WireCrypt = Enabled, or Srp in AuthServer",
                            "the server's firebird.conf"};
      }
      return RetryFinding{CauseId::LegacyAuthLogin, std::string("AuthClient = ") + KeyedPlugins,
                          Where(settings)};
    }
    return RetryFinding{attempt.Suspected, FixFor(attempt), Where(settings)};
  }
  return std::nullopt;
}

}  // namespace check::diagnosis
