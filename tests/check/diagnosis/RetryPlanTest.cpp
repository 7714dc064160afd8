// The retry planner: the settings that could change an outcome, and the reading of the retries.
#include <gtest/gtest.h>

#include <string>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/diagnosis/WireProbe.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {
namespace {

// The tests' client is this machine's, a Firebird 3.0 library, with its release's defaults.
const FirebirdRelease Release30 = *ReleaseNamedBy("LI-V6.3.11.33637 Firebird 3.0");
// Must stay below Release30: objects at namespace scope in one file are initialised in the order
// they are defined, and this one reads the other.
const char* const DefaultProviders = Release30.Providers;

// The codes of a failed attach, the client's settings and the route, with the Config lines
// expected in the order they are to be tried. An empty Expected means that no retry is worth
// making.
struct RetryCase {
  const char* What;
  std::vector<std::int64_t> Codes;
  RetrySettings Settings;
  RouteKind Route;
  std::vector<std::string> Expected;
};

// The release is fixed at 3.0, so a planned provider list names Engine12. ConfigFile is left as it
// is by default; a test that checks where a setting belongs sets it itself.
RetrySettings With(const char* auth, const char* crypt, const char* providers) {
  RetrySettings settings;
  settings.AuthClient = auth;
  settings.WireCrypt = crypt;
  settings.Providers = providers;
  settings.Release = Release30;
  return settings;
}

// Each row feeds one failure to the planner. A retry is planned when the code can depend on a
// setting and the client's value differs from what would be tried: isc_login_error with
// Legacy_Auth alone plans the full plugin list, and with the full list already offered plans
// nothing. A plugin of the client's own is kept at the end, so "Win_Sspi, Srp" becomes "Srp256,
// Srp, Legacy_Auth, Win_Sspi". In the row with three codes, the first two use up the three places
// and isc_unavailable gets none.
TEST(RetryPlan, TriesTheSettingsThatCouldChangeTheOutcome) {
  const RetrySettings defaults;
  const RetryCase cases[] = {
      {"a refused password is never asked again",
       {client_codes::isc_login},
       With("Legacy_Auth", "Disabled", "Remote"),
       RouteKind::Remote,
       {}},
      {"a login error tries every plugin at once",
       {client_codes::isc_login_error},
       With("Legacy_Auth", "Enabled", DefaultProviders),
       RouteKind::Remote,
       {"AuthClient=Srp256, Srp, Legacy_Auth"}},
      {"a login error keeps a plugin of the client's own",
       {client_codes::isc_login_error},
       With("Win_Sspi, Srp", "Enabled", DefaultProviders),
       RouteKind::Remote,
       {"AuthClient=Srp256, Srp, Legacy_Auth, Win_Sspi"}},
      {"a login error with every plugin offered has nothing to try",
       {client_codes::isc_login_error},
       defaults,
       RouteKind::Remote,
       {}},
      {"incompatible encryption tries Enabled",
       {client_codes::isc_wirecrypt_incompatible},
       With(DefaultAuthClient, "Disabled", DefaultProviders),
       RouteKind::Remote,
       {"WireCrypt=Enabled"}},
      {"required encryption with Legacy_Auth offered tries the keyed plugins",
       {client_codes::isc_miss_wirecrypt},
       defaults,
       RouteKind::Remote,
       {"AuthClient=Srp256, Srp"}},
      {"required encryption with the client's disabled tries Enabled first",
       {client_codes::isc_miss_wirecrypt},
       With(DefaultAuthClient, "Disabled", DefaultProviders),
       RouteKind::Remote,
       {"WireCrypt=Enabled", "AuthClient=Srp256, Srp"}},
      {"an unavailable local database with no engine tries the default providers",
       {client_codes::isc_unavailable},
       With(DefaultAuthClient, "Enabled", "Remote"),
       RouteKind::Embedded,
       {"Providers=Remote, Engine12, Loopback"}},
      {"an unavailable remote database with Remote offered has nothing to try",
       {client_codes::isc_unavailable},
       With(DefaultAuthClient, "Enabled", "Remote"),
       RouteKind::Remote,
       {}},
      {"a rejected connection tries the defaults the client left",
       {client_codes::isc_connect_reject},
       With("Srp", "Required", DefaultProviders),
       RouteKind::Remote,
       {"WireCrypt=Enabled", "AuthClient=Srp256, Srp, Legacy_Auth"}},
      {"never more than three",
       {client_codes::isc_miss_wirecrypt, client_codes::isc_login_error,
        client_codes::isc_unavailable},
       With("Legacy_Auth", "Disabled", "Engine12"),
       RouteKind::Remote,
       {"WireCrypt=Enabled", "AuthClient=Srp256, Srp", "AuthClient=Srp256, Srp, Legacy_Auth"}},
      {"a missing file is no client setting's fault",
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       defaults,
       RouteKind::Embedded,
       {}},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> planned;
    for (const RetryAttempt& attempt : PlanRetries(c.Codes, c.Settings, c.Route)) {
      planned.push_back(attempt.Config);
      // The text before '=', so "WireCrypt=Enabled" gives "WireCrypt". A retry may change none but
      // the three settings checked below.
      const std::string name = attempt.Config.substr(0, attempt.Config.find('='));
      EXPECT_TRUE(name == "AuthClient" || name == "WireCrypt" || name == "Providers") << name;
    }
    // Compares the order as well, since the first retry that passes or changes the outcome decides
    // the finding.
    EXPECT_EQ(planned, c.Expected);
    EXPECT_LE(planned.size(), MostRetries);
  }
}

TEST(RetryPlan, ReadsTheFirstOutcomeThatPassesOrChanges) {
  // Both values stand in the way of required encryption, so isc_miss_wirecrypt plans two attempts:
  // WireCrypt=Enabled, then AuthClient=Srp256, Srp.
  RetrySettings settings = With("Legacy_Auth", "Disabled", DefaultProviders);
  // Comes back as the finding's Where when the client's own setting is to blame.
  settings.ConfigFile = "/etc/client/firebird.conf";
  const std::vector<std::int64_t> original = {client_codes::isc_miss_wirecrypt};
  const auto attempts = PlanRetries(original, settings, RouteKind::Remote);
  ASSERT_EQ(attempts.size(), 2u);

  // The first fails as before, the second passes: the login plugin gave no key.
  const std::vector<RetryOutcome> outcomes = {{false, original, 12}, {true, {}, 40}};
  // The same code as before teaches nothing, so the retries go on; a pass ends them.
  EXPECT_FALSE(EndsRetries(original, outcomes[0]));
  EXPECT_TRUE(EndsRetries(original, outcomes[1]));
  // The second outcome passes, so the second attempt gives the cause, and its "AuthClient=Srp256,
  // Srp" is returned with spaces around the '=', as a line for firebird.conf.
  const auto finding = ReadRetries(original, attempts, outcomes, settings);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->Cause, CauseId::LegacyAuthLogin);
  EXPECT_EQ(finding->Setting, "AuthClient = Srp256, Srp");
  EXPECT_EQ(finding->Where, "/etc/client/firebird.conf");

  // The first passes: encryption was what the client disabled.
  const auto enabled = ReadRetries(original, attempts, {{true, {}, 7}}, settings);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->Cause, CauseId::WireCryptMismatch);
  EXPECT_EQ(enabled->Setting, "WireCrypt = Enabled");

  // Two retries that both fail as the first attach did give no finding.
  EXPECT_FALSE(
      ReadRetries(original, attempts, {{false, original, 5}, {false, original, 5}}, settings));
  // Failing with another code ends the retries too, for the setting made a difference even though
  // the attach did not pass.
  EXPECT_TRUE(EndsRetries(original, {false, {client_codes::isc_login}, 5}));

  // Required encryption: keyed plugins only, and the server has none of them.
  const std::vector<std::int64_t> required = {client_codes::isc_miss_wirecrypt};
  const auto keyed = PlanRetries(required, RetrySettings{}, RouteKind::Remote);
  ASSERT_EQ(keyed.size(), 1u);
  // The code moves from missing encryption to a login error: the keyed plugins got past the first
  // refusal, but the server accepts neither. No client setting helps then, so Where points to the
  // server.
  const auto legacyOnly =
      ReadRetries(required, keyed, {{false, {client_codes::isc_login_error}, 9}}, RetrySettings{});
  ASSERT_TRUE(legacyOnly);
  EXPECT_EQ(legacyOnly->Cause, CauseId::LegacyAuthWithoutEncryption);
  EXPECT_EQ(legacyOnly->Where, "the server's firebird.conf");
  // The same attempt passing shows that the server does accept a keyed plugin, and the cause turns
  // to the client's Legacy_Auth login.
  const auto keyedPasses = ReadRetries(required, keyed, {{true, {}, 9}}, RetrySettings{});
  ASSERT_TRUE(keyedPasses);
  EXPECT_EQ(keyedPasses->Cause, CauseId::LegacyAuthLogin);
}

}  // namespace
}  // namespace check::diagnosis
