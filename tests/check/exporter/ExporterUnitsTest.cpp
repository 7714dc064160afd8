// The exporter's parts on their own: the probe's budget, the allowed targets, the bounded probe
// threads, the web configuration, bcrypt through crypt_r, and the probe's body.
#include <crypt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "check/exporter/ExporterMetrics.h"
#include "check/exporter/Probe.h"
#include "check/exporter/ProbeRequest.h"
#include "check/exporter/ProbeWorkers.h"
#include "check/exporter/WebConfig.h"
#include "check/exporter/posix/PasswordCheck.h"
#include "tests/check/exporter/ExporterSupport.h"

namespace {

using namespace check::exporter;
using std::chrono::milliseconds;

// One request's timeout header and the --timeout it meets, with the budget expected from them. A
// header of nullopt is one that was not sent, which the table keeps apart from one sent empty;
// `timeout` and `stepTimeout` are whole seconds.
struct BudgetCase {
  std::optional<std::string> header;
  int timeout;
  milliseconds answer;
  int stepTimeout;
};

TEST(ProbeBudget, TheScrapeTimeoutLessTheMarginCappedByTimeout) {
  // The margin is half a second: 10 s leaves 9500 ms, and the step timeout drops the fraction to
  // 9. With 60 and a --timeout of 10, the 59.5 s left are cut to 10. With 0.6 only 100 ms would
  // remain, so the least time applies, and the step timeout is 1 and not 0.
  const BudgetCase cases[] = {
      {std::nullopt, 30, milliseconds(30000), 30},  // no header: --timeout
      {"10", 30, milliseconds(9500), 9},            // Prometheus's default scrape timeout
      {"2.75", 30, milliseconds(2250), 2},
      {"60", 10, milliseconds(10000), 10},  // capped by --timeout
      {"0.6", 30, LeastProbeTime, 1},       // never less than the least
      {"1e300", 5, milliseconds(5000), 5},  // no overflow
      {"-3", 7, milliseconds(7000), 7},     // not a positive number: as if not sent
      {"ten", 7, milliseconds(7000), 7},
      {"5s", 7, milliseconds(7000), 7},
      {"", 7, milliseconds(7000), 7},
      {"nan", 7, milliseconds(7000), 7},
  };
  for (const BudgetCase& c : cases) {
    // The view points into the case's own string, which outlives the call to BudgetOf.
    const std::optional<std::string_view> header =
        c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    const ProbeBudget budget = BudgetOf(header, c.timeout);
    EXPECT_EQ(budget.Answer, c.answer) << "header " << c.header.value_or("(none)");
    EXPECT_EQ(budget.StepTimeoutSeconds, c.stepTimeout) << "header " << c.header.value_or("(none)");
  }
}

// A list of lines, as the targets reader gives them.
class ListSource : public check::fleet::TargetSource {
 public:
  explicit ListSource(std::vector<check::fleet::NextTarget> items) : items_(std::move(items)) {}
  check::fleet::NextTarget Next() override {
    // Plays the items back in order, errors included, so a test can place a TargetsError wherever
    // it wants one. Past the last item each further call answers TargetsEnd.
    if (next_ < items_.size()) {
      return items_[next_++];
    }
    return check::fleet::TargetsEnd{};
  }

 private:
  std::vector<check::fleet::NextTarget> items_;
  std::size_t next_ = 0;
};

TEST(ProbeTargets, OnlyTheListedNamesExactly) {
  // The last field of a Target is its line in the list. The second target has a user, which
  // becomes part of the name it is found by: MONITOR@host:/b.fdb.
  ListSource source({check::fleet::Target{"host:/a.fdb", std::nullopt, 1},
                     check::fleet::Target{"host:/b.fdb", std::string("MONITOR"), 2}});
  auto read = ProbeTargets::Read(source);
  ASSERT_TRUE(std::holds_alternative<ProbeTargets>(read));
  const ProbeTargets& targets = std::get<ProbeTargets>(read);
  EXPECT_EQ(targets.Size(), 2u);
  ASSERT_NE(targets.Find("host:/a.fdb"), nullptr);
  ASSERT_NE(targets.Find("MONITOR@host:/b.fdb"), nullptr);
  EXPECT_EQ(targets.Find("MONITOR@host:/b.fdb")->User, std::optional<std::string>("MONITOR"));
  // Near misses, none of which may match: a listed target without its user, other letter case, a
  // trailing space, nothing, a mere prefix, and a user added to a target listed without one.
  for (const char* other :
       {"host:/b.fdb", "HOST:/a.fdb", "host:/a.fdb ", "", "host:/a.fd", "SYSDBA@host:/a.fdb"}) {
    EXPECT_EQ(targets.Find(other), nullptr) << other;
  }
}

TEST(ProbeTargets, RefusesATargetTwiceAnEmptyListAndARefusedList) {
  ListSource twice({check::fleet::Target{"x.fdb", std::nullopt, 1},
                    check::fleet::Target{"x.fdb", std::nullopt, 4}});
  auto read = ProbeTargets::Read(twice);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_NE(std::get<std::string>(read).find("line 4 twice"), std::string::npos);
  ListSource empty({});
  EXPECT_TRUE(std::holds_alternative<std::string>(ProbeTargets::Read(empty)));
  // The reader's own message has to come through unchanged, hence the comparison of the whole text
  // below.
  ListSource refused({check::fleet::TargetsError{"the list is broken at line 2.", false}});
  auto failed = ProbeTargets::Read(refused);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_EQ(std::get<std::string>(failed), "the list is broken at line 2.");
}

TEST(ProbeWorkers, RunAtMostTheirThreadsAndQueueAtMostTheLimit) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int done = 0;
  bool release = false;
  {
    // Two threads and a queue of three. The counters are declared outside this block because the
    // jobs hold references to them, and so must outlive the workers.
    ProbeWorkers workers(2, 3);
    const auto work = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      // Counted under the mutex, so `most` keeps the highest number of jobs that were inside at
      // the same time.
      most = std::max(most, ++running);
      changed.notify_all();
      // The wait gives up the mutex, which lets the second job in, but keeps this thread occupied.
      // No job can finish and free a place while the submissions below are being counted.
      changed.wait(lock, [&] { return release; });
      --running;
      ++done;
      changed.notify_all();
    };
    int accepted = 0;
    for (int i = 0; i < 8; ++i) {
      // Of eight submissions three must be refused. The sum of five has to hold whether or not the
      // threads have already taken up their first jobs.
      accepted += workers.TrySubmit(work) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 5) << "two running and three waiting, no more";
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Both threads must be inside a job before the release. Otherwise the first could finish
      // before the second began, and `most` might end at 1 although two threads work.
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 2; }));
      release = true;
    }
    changed.notify_all();
    // Declared after `workers`, this lock is released before the workers are destroyed, so their
    // threads can still get the mutex to leave their jobs.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return done == 5; }));
  }
  // Read without the mutex: all five accepted jobs were seen done under it, and nothing changes
  // `most` after that.
  EXPECT_EQ(most, 2);
}

struct ConfigCase {
  const char* yaml;
  const char* refusalPart;  // null: accepted
};

TEST(WebConfig, ReadsTheToolkitsFormAndRefusesWhatItCannotHonour) {
  // Has the shape of a bcrypt hash and no known password: the prefix's 7 characters and 53 more
  // make the 60 that such a hash has.
  const std::string hash = "$2y$10$" + std::string(53, 'a');
  const std::string users = "basic_auth_users:\n  prometheus: " + hash + "\n";
  // The first two are accepted: an empty file, and a certificate with its key. The refusals tell a
  // setting that is known but not supported, such as cipher_suites, from a key that is not known
  // at all, such as the misspelt basic_auth_user.
  const ConfigCase cases[] = {
      {"", nullptr},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n", nullptr},
      {"tls_server_config:\n  cert_file: c.pem\n", "needs both cert_file and key_file"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  client_auth_type: "
       "RequireAndVerifyClientCert\n",
       "needs client_ca_file"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  client_auth_type: Maybe\n",
       "client_auth_type Maybe is none of"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  min_version: TLS14\n",
       "min_version TLS14"},
      {"tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  cipher_suites: [x]\n",
       "sets cipher_suites, which this exporter does not support"},
      {"http_server_config:\n  http2: false\n", "does not support"},
      {"basic_auth_user:\n  a: b\n", "unknown key basic_auth_user"},
      {"basic_auth_users:\n  prometheus: plain-text-password\n", "is no bcrypt hash"},
      {"basic_auth_users:\n  prometheus: $1$abc$defghijk\n", "is no bcrypt hash"},
      {"basic_auth_users: [a, b]\n", "not a map"},
      {"tls_server_config: [\n", "no YAML that can be read"},
  };
  for (const ConfigCase& c : cases) {
    auto read = ParseWebConfig(c.yaml, "/etc/ibapitest/web.yml");
    if (c.refusalPart == nullptr) {
      EXPECT_TRUE(std::holds_alternative<WebConfig>(read)) << c.yaml;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.yaml;
    const std::string& refusal = std::get<std::string>(read);
    EXPECT_NE(refusal.find(c.refusalPart), std::string::npos) << refusal;
    // The refusal has to name the file too, which the parser knows only from its second argument.
    EXPECT_NE(refusal.find("/etc/ibapitest/web.yml"), std::string::npos) << refusal;
    // A refusal never quotes a secret.
    EXPECT_EQ(refusal.find("plain-text-password"), std::string::npos) << refusal;
  }
  // Mixes relative and absolute paths: c.pem and ca.pem are resolved against the folder of the
  // web.yml named below, while /k.pem stays as it is.
  auto full = ParseWebConfig(
      "tls_server_config:\n  cert_file: c.pem\n  key_file: /k.pem\n  "
      "client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.pem"
      "\n  min_version: TLS13\n" +
          users,
      "/etc/ibapitest/web.yml");
  // The message after << is evaluated only when the assertion fails. On success the variant holds
  // no string, and std::get would throw.
  ASSERT_TRUE(std::holds_alternative<WebConfig>(full)) << std::get<std::string>(full);
  const WebConfig& config = std::get<WebConfig>(full);
  ASSERT_TRUE(config.Tls);
  EXPECT_EQ(config.Tls->CertFile, "/etc/ibapitest/c.pem") << "relative to the file's folder";
  EXPECT_EQ(config.Tls->KeyFile, "/k.pem");
  EXPECT_EQ(config.Tls->ClientCaFile, "/etc/ibapitest/ca.pem");
  EXPECT_EQ(config.Tls->Auth, ClientAuth::VerifyIfGiven);
  EXPECT_EQ(config.Tls->MinVersion, TlsVersion::Tls13);
  ASSERT_EQ(config.Users.count("prometheus"), 1u);
  EXPECT_EQ(config.Users.at("prometheus"), hash);
}

// A bcrypt hash of `password` at `cost`, made by the system's libcrypt.
std::string BcryptOf(const std::string& password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  // With no random bytes passed in, libcrypt draws the salt itself, so two calls give different
  // hashes of the same password. Tests can therefore check a hash only by verifying against it.
  EXPECT_NE(crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                             sizeof setting),
            nullptr);
  // crypt_r needs its work area zeroed before the first use. The result points into `data`, so it
  // is copied into the returned string before `data` goes away. A null result becomes "", which
  // the caller's IsBcryptHash assertion is there to catch.
  crypt_data data{};
  const char* hashed = crypt_r(password.c_str(), setting, &data);
  return hashed == nullptr ? "" : hashed;
}

TEST(PasswordCheck, VerifiesBcryptAndTakesTheSameTimeForAnUnknownUser) {
  // Cost 12: a quarter of a second or so, far above anything but bcrypt itself.
  const std::string hash = BcryptOf("right horse battery", 12);
  ASSERT_TRUE(IsBcryptHash(hash)) << hash;
  std::string y = hash;
  // Index 2 is the letter in "$2b$12$", so only the variant's name changes and the salt and digest
  // stay the same.
  y[2] = 'y';  // htpasswd's $2y$ is the same hash
  const PasswordCheck check({{"prometheus", hash}, {"other", y}});
  // Returns the verdict with the time taken, measured on the steady clock so that a change of the
  // system's time cannot distort it.
  const auto timed = [&](const char* user, const std::string& password) {
    const auto start = std::chrono::steady_clock::now();
    const bool passed = check.Verify(user, password);
    return std::make_pair(passed, std::chrono::steady_clock::now() - start);
  };
  const auto right = timed("prometheus", "right horse battery");
  const auto rightY = timed("other", "right horse battery");
  const auto wrong = timed("prometheus", "right horse batterY");
  const auto unknown = timed("nobody", "right horse battery");
  // The length is given because the literal would otherwise end at its NUL: 19 characters of the
  // right password, the NUL and an x make 21. Code that handed this to crypt_r unchecked would see
  // just the right password and let it pass.
  const auto withNul = timed("prometheus", std::string("right horse battery\0x", 21));
  EXPECT_TRUE(right.first);
  EXPECT_TRUE(rightY.first);
  EXPECT_FALSE(wrong.first);
  EXPECT_FALSE(unknown.first);
  EXPECT_FALSE(withNul.first);
  EXPECT_FALSE(check.Verify("prometheus", ""));
  // The refusals run one bcrypt of the same cost: without the stand-in hash an unknown name
  // is refused in microseconds.
  for (const auto& refused : {wrong, unknown, withNul}) {
    // A third leaves room for a busy machine: if the right password takes 240 ms, a refusal must
    // take more than 80 ms.
    EXPECT_GT(refused.second, right.second / 3)
        << "right " << std::chrono::duration_cast<std::chrono::microseconds>(right.second).count()
        << " us, refused "
        << std::chrono::duration_cast<std::chrono::microseconds>(refused.second).count() << " us";
  }
  // With no users configured there is nothing to verify against, and the check reports itself as
  // open.
  EXPECT_TRUE(PasswordCheck({}).Open());
}

TEST(ProbeBody, IsThePrometheusFormOfOneTargetWithoutItsLabel) {
  check::Options options;
  options.Database = "host/3050:/db.fdb";
  // Nothing has been probed in a report that is only starting, so the up series must say 0.
  const check::Report report = check::StartingReport(options);
  const std::string body = ProbeBody(report, false);
  EXPECT_EQ(exportertest::SampleValue(body, exportertest::UpSeries), 0.0) << body;
  EXPECT_EQ(body.find("target="), std::string::npos) << body;
  EXPECT_EQ(body.find("host/3050"), std::string::npos) << body;
  // SampleValue would also accept a name followed by "{". Looking for the name, a space and the 0
  // shows that the sample has no labels at all.
  EXPECT_NE(body.find(std::string(exportertest::UpSeries) + " 0\n"), std::string::npos) << body;
}

TEST(ExporterMetrics, CountsProbesAndRefusalsByLabel) {
  ExporterMetrics metrics;
  // The three durations are chosen for the buckets checked below, which are cumulative: 0.02 s
  // lies within 0.025, 3 s adds a second probe at 5, and 30 s adds the third, seen here at +Inf.
  metrics.CountProbe(true, 0.02);
  metrics.CountProbe(false, 3);
  metrics.CountProbe(false, 30);
  metrics.CountRefusal(Refusal::Busy);
  metrics.CountRefusal(Refusal::Busy);
  metrics.CountRefusal(Refusal::UnknownTarget);
  // Only the descriptor count is filled in. The resident memory stays unset, and its series must
  // then be absent and not 0.
  ProcessFacts facts;
  facts.OpenDescriptors = 9;
  // The 4 is the number of waiting probes, and it comes back as firebird_exporter_probes_waiting.
  const std::string text = metrics.Render(1, 4, facts);
  using exportertest::SampleValue;
  // The label set is part of the name looked for, since SampleValue returns the first match and
  // the bare name would not tell success from failure.
  EXPECT_EQ(SampleValue(text, "firebird_exporter_probes_total{result=\"success\"}"), 1.0);
  EXPECT_EQ(SampleValue(text, "firebird_exporter_probes_total{result=\"failure\"}"), 2.0);
  EXPECT_EQ(SampleValue(text, "firebird_exporter_probe_duration_seconds_bucket{le=\"0.025\"}"),
            1.0);
  EXPECT_EQ(SampleValue(text, "firebird_exporter_probe_duration_seconds_bucket{le=\"5\"}"), 2.0);
  EXPECT_EQ(SampleValue(text, "firebird_exporter_probe_duration_seconds_bucket{le=\"+Inf\"}"), 3.0);
  EXPECT_EQ(SampleValue(text, "firebird_exporter_requests_refused_total{reason=\"busy\"}"), 2.0);
  EXPECT_EQ(
      SampleValue(text, "firebird_exporter_requests_refused_total{reason=\"unknown_target\"}"),
      1.0);
  EXPECT_EQ(SampleValue(text, "firebird_exporter_probes_waiting"), 4.0);
  EXPECT_EQ(SampleValue(text, "process_open_fds"), 9.0);
  EXPECT_EQ(SampleValue(text, "process_resident_memory_bytes"), std::nullopt)
      << "a fact the system did not give is left out";
}

}  // namespace
