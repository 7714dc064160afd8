// Each real failure through Firebird's own library named with its cause, a stopped server
// within the time, and the retries that find the setting that fixes it.
#include "tests/check/diagnosis/RealFailuresFixture.h"

namespace check::diagnosis {
namespace {

// Attaches with each case's client, checks the codes it failed with, then hands the outcome to
// Diagnose and compares the causes in order. A failing ASSERT leaves the test, so the cases after
// it do not run.
TEST_F(RealFailures, EachRealFailureNamesItsCause) {
  HttpListener web;
  const std::vector<RealCase> cases = RealCases(folder_->Path(), *plain_, *legacy_, web);
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The case's index in the vector names its client, so the third case gets "2"; c must stay a
    // reference, since the address of a copy would give no index.
    auto client = Client(std::to_string(&c - cases.data()), c.ClientSettings);
    if (c.WrongPassword) {
      client["DIAGNOSIS_TEST_PASSWORD"] = "wrong-" + password_;
    }
    const AttachOutcome outcome = Attach(c.Name, c.User, client);
    ASSERT_FALSE(outcome.Passed) << c.Name;
    EXPECT_EQ(outcome.Codes, c.Codes) << outcome.Output;
    std::vector<std::string> retried;
    const auto causes = Diagnose(c.Name, c.User, outcome, client, &retried);
    std::printf("measured: %s: %s -> %s; retries: %s\n", c.What, outcome.Output.c_str(),
                testing::PrintToString(causes).c_str(), testing::PrintToString(retried).c_str());
    // Guards the indexing below. Causes past the expected ones are allowed, but the expected ones
    // must come first and in this order.
    ASSERT_GE(causes.size(), c.Causes.size()) << testing::PrintToString(causes);
    for (std::size_t i = 0; i < c.Causes.size(); ++i) {
      EXPECT_EQ(causes[i], c.Causes[i]) << testing::PrintToString(causes);
    }
    EXPECT_LE(retried.size(), c.MostRetries) << testing::PrintToString(retried);
  }
}

TEST_F(RealFailures, AStoppedServerIsNamedWithinTheTime) {
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  auto client = Client("stopped", "");
  client["DIAGNOSIS_CONNECT_TIMEOUT"] = "2";
  plain_->Pause();
  const AttachOutcome outcome = Attach(name, "SYSDBA", client);
  // Started after the attach, so the time measured is that of the diagnosis alone.
  const auto started = Clock::now();
  const auto causes = Diagnose(name, "SYSDBA", outcome, client);
  const auto took = MillisecondsSince(started);
  // Resumed before the first check: a failing ASSERT returns at once and would leave paused a
  // server that the other tests attach to.
  plain_->Resume();
  EXPECT_EQ(outcome.Codes, std::vector<std::int64_t>{client_codes::isc_connect_reject})
      << outcome.Output;
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes[0], "server_not_answering") << testing::PrintToString(causes);
  // At most 4500 ms, however long the attach before it took.
  EXPECT_LE(took, 1500 + 3000);
}

TEST_F(RealFailures, TheRetriesFindTheSettingThatFixesIt) {
  // The planner's one attempt, every plugin the client has, passes: the server takes Srp.
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  const auto client = Client("legacy-client", "AuthClient = Legacy_Auth\n");
  const AttachOutcome outcome = Attach(name, "SYSDBA", client);
  // Written by hand to match the client made above: the planner is given these values, so
  // Legacy_Auth must stand in both places.
  RetrySettings settings{"Legacy_Auth", DefaultWireCrypt, DefaultProviders,
                         client.at("FIREBIRD") + "/firebird.conf"};
  const auto attempts = PlanRetries(outcome.Codes, settings, RouteKind::Remote);
  ASSERT_FALSE(attempts.empty());
  const AttachOutcome again = Attach(name, "SYSDBA", client, {attempts[0].Config});
  EXPECT_TRUE(again.Passed) << again.Output;
  // Outcomes pair with attempts by position; this one belongs to attempts[0].
  const auto finding = ReadRetries(outcome.Codes, attempts,
                                   {{again.Passed, again.Codes, again.Milliseconds}}, settings);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->Cause, CauseId::AuthPluginMismatch);
  EXPECT_EQ(finding->Setting, "AuthClient = Srp256, Srp, Legacy_Auth");
  EXPECT_EQ(finding->Where, client.at("FIREBIRD") + "/firebird.conf");
  std::printf("measured: a retry with %s took %lld ms\n", attempts[0].Config.c_str(),
              static_cast<long long>(again.Milliseconds));

  // A refused password plans nothing.
  const AttachOutcome badPassword = Attach(name, "SYSDBA", [&] {
    auto environment = Client("srp-client", "");
    environment["DIAGNOSIS_TEST_PASSWORD"] = "wrong-" + password_;
    return environment;
  }());
  EXPECT_EQ(badPassword.Codes, std::vector<std::int64_t>{client_codes::isc_login});
  // The settings still offer Legacy_Auth alone, which a login error would answer with a retry; the
  // empty plan comes from the code isc_login.
  EXPECT_TRUE(PlanRetries(badPassword.Codes, settings, RouteKind::Remote).empty());
}

}  // namespace
}  // namespace check::diagnosis
