// Debian's Prometheus, started on a temporary folder with README's scrape configuration, scrapes
// the exporter for private servers (one passing, one login refused, one stopped) and answers
// through its own query API; README's alert rules pass promtool's rule tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "check/report/HealthTable.h"
#include "tests/check/exporter/ExporterSupport.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using namespace exportertest;
using check::diagnosis::CauseId;

// A port that was free a moment ago on 127.0.0.1.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Prometheus on `folder` and `port`, its output in the folder; stopped when it goes.
class PrometheusProcess {
 public:
  PrometheusProcess(const std::string& folder, int port) : folder_(folder) {
    const std::string log = folder + "/prometheus.log";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      FILE* out = std::freopen(log.c_str(), "w", stdout);
      dup2(fileno(out), 2);
      const std::string config = "--config.file=" + folder + "/prometheus.yml";
      const std::string storage = "--storage.tsdb.path=" + folder + "/data";
      const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
      execl(PROMETHEUS_PROGRAM, PROMETHEUS_PROGRAM, config.c_str(), storage.c_str(), listen.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PrometheusProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  std::string Log() const {
    const ProgramRun run =
        RunProgram({"/bin/cat", folder_ + "/prometheus.log"}, {}, "", std::chrono::seconds(10));
    return run.Output;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

// The result of an instant query: each series's labels and value.
struct Sample {
  std::map<std::string, std::string> Labels;
  double Value = 0;
};

std::vector<Sample> Query(int port, const std::string& query) {
  const HttpResult answer =
      Curl("http://127.0.0.1:" + std::to_string(port) + "/api/v1/query?query=" + query);
  std::vector<Sample> samples;
  if (answer.Status != 200) {
    return samples;
  }
  const auto json = nlohmann::json::parse(answer.Body, nullptr, false);
  if (json.is_discarded() || !json.contains("data")) {
    return samples;
  }
  for (const auto& result : json["data"]["result"]) {
    Sample sample;
    for (const auto& [name, value] : result["metric"].items()) {
      sample.Labels[name] = value.get<std::string>();
    }
    sample.Value = std::stod(result["value"][1].get<std::string>());
    samples.push_back(std::move(sample));
  }
  return samples;
}

TEST(PrometheusScrape, FindsEachTargetsUpSeriesAndTheCauseOfEachFailingOne) {
  SuiteServer running("/data/scraped.fdb");
  SuiteServer stopped("/data/stopped.fdb");
  ASSERT_TRUE(running.Started() && stopped.Started());
  stopped.Stop();
  TemporaryFolder folder;
  const std::string& f = folder.Path();
  const std::string passing = "SYSDBA@" + running.Address() + ":" + running.Database();
  const std::string refused = "NOBODY@" + running.Address() + ":" + running.Database();
  const std::string gone = "SYSDBA@" + stopped.Address() + ":" + stopped.Database();
  WriteFile(f + "/targets", running.Address() + ":" + running.Database() + "\tSYSDBA\n" +
                                running.Address() + ":" + running.Database() + "\tNOBODY\n" +
                                stopped.Address() + ":" + stopped.Database() + "\tSYSDBA\n");
  WriteFile(f + "/passwords", PasswordsField(running.Address()) + "*:SYSDBA:" + running.Password() +
                                  "\n*:NOBODY:wrong\n");
  chmod((f + "/passwords").c_str(), 0600);
  ExporterProcess exporter;
  ASSERT_TRUE(exporter.Start({"--targets", f + "/targets", "--passwords", f + "/passwords"}));

  // README's configuration, with the test's targets, exporter and a short interval; its
  // timeout leaves each step 4 s, enough on a loaded machine under the sanitizers.
  YAML::Node config = YAML::Load(ReadmeBlock("<!-- exporter scrape configuration -->"));
  config["global"]["scrape_interval"] = "5s";
  for (YAML::Node job : config["scrape_configs"]) {
    job["scrape_interval"] = "5s";
    job["scrape_timeout"] = "5s";
    if (job["job_name"].as<std::string>() == "firebird") {
      YAML::Node targets(YAML::NodeType::Sequence);
      for (const std::string& target : {passing, refused, gone}) {
        targets.push_back(target);
      }
      job["static_configs"][0]["targets"] = targets;
      bool pointed = false;
      for (YAML::Node rule : job["relabel_configs"]) {
        if (rule["target_label"] && rule["target_label"].as<std::string>() == "__address__") {
          rule["replacement"] = exporter.Address();
          pointed = true;
        }
      }
      ASSERT_TRUE(pointed) << "README's job sets no __address__";
    } else {
      job["static_configs"][0]["targets"][0] = exporter.Address();
    }
  }
  YAML::Emitter emitted;
  emitted << config;
  WriteFile(f + "/prometheus.yml", emitted.c_str());
  const int port = FreePort();
  auto prometheusProcess = std::make_unique<PrometheusProcess>(f, port);
  PrometheusProcess& prometheus = *prometheusProcess;

  std::map<std::string, double> up;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Each job's first scrape comes at an offset of its own within the interval: the exporter's
  // own job is waited for too, or its up series may not be there yet.
  const auto exporterScraped = [&] {
    return !Query(port, "firebird_exporter_probes_total").empty();
  };
  while ((up.size() < 3 || !exporterScraped()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    up.clear();
    for (Sample sample : Query(port, UpSeries)) {
      up[sample.Labels["instance"]] = sample.Value;
      EXPECT_EQ(sample.Labels["job"], "firebird");
    }
  }
  ASSERT_EQ(up.size(), 3u) << "Prometheus's log:\n"
                           << prometheus.Log() << "\nexporter:\n"
                           << exporter.Output();
  EXPECT_EQ(up[passing], 1.0);
  EXPECT_EQ(up[refused], 0.0);
  EXPECT_EQ(up[gone], 0.0);

  std::map<std::string, std::string> causes;
  for (Sample sample : Query(port, CauseSeries)) {
    causes[sample.Labels["instance"]] = sample.Labels["cause"];
  }
  EXPECT_EQ(causes[refused], CauseLabel(CauseId::LoginRejected));
  EXPECT_EQ(causes[gone], CauseLabel(CauseId::NoListener));

  // The health series, named by the one table, come from the passing target's probe, in the
  // same scrape as its firebird_up, and from no failing target's.
  std::map<std::string, double> passingHealth;
  for (const char* key : {"next_transaction", "size", "page_size"}) {
    const check::monitoring::HealthRow* row = check::monitoring::FindHealthRow(key);
    ASSERT_NE(row, nullptr) << key;
    std::map<std::string, double> health;
    for (Sample sample : Query(port, row->Series.Name)) {
      health[sample.Labels["instance"]] = sample.Value;
    }
    EXPECT_EQ(health.size(), 1u) << row->Series.Name << " from other targets than " << passing;
    ASSERT_TRUE(health.count(passing)) << row->Series.Name << " missing for " << passing;
    EXPECT_GT(health[passing], 0.0) << row->Series.Name;
    passingHealth[key] = health[passing];
  }
  // The size is whole pages of the page size.
  EXPECT_EQ(std::fmod(passingHealth["size"], passingHealth["page_size"]), 0.0)
      << passingHealth["size"] << " bytes in pages of " << passingHealth["page_size"];

  // Every scrape itself passed, the failing targets' too, and the exporter's own job.
  std::map<std::string, double> scraped;
  for (Sample sample : Query(port, "up")) {
    scraped[sample.Labels["job"] + " " + sample.Labels["instance"]] = sample.Value;
  }
  EXPECT_EQ(scraped["firebird " + gone], 1.0);
  EXPECT_EQ(scraped["firebird_exporter " + exporter.Address()], 1.0) << prometheus.Log();
  EXPECT_FALSE(Query(port, "firebird_exporter_probes_total").empty());
  // Once the scrapes stop and the last probe has ended, no attachment is left open.
  prometheusProcess.reset();
  const auto idleBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (SampleValue(Curl("http://" + exporter.Address() + "/metrics").Body,
                     "firebird_exporter_probes_running") != 0.0 &&
         std::chrono::steady_clock::now() < idleBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The server may list a detached attachment a moment longer.
  int attachments = -1;
  for (int tries = 0; tries < 10 && attachments != 0; ++tries) {
    attachments = running.UserAttachments(running.Database(), running.Password());
    if (attachments != 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  EXPECT_EQ(attachments, 0) << "a probe left its attachment open";
}

// README's rules with `instance`'s template filled in for `instance`.
std::string Summary(const YAML::Node& rules, const std::string& alert,
                    const std::string& instance) {
  for (const YAML::Node& rule : rules["groups"][0]["rules"]) {
    if (rule["alert"].as<std::string>() == alert) {
      std::string text = rule["annotations"]["summary"].as<std::string>();
      const std::string token = "{{ $labels.instance }}";
      text.replace(text.find(token), token.size(), instance);
      return text;
    }
  }
  ADD_FAILURE() << "README has no rule " << alert;
  return "";
}

TEST(AlertRules, READMEsRulesFireWhenAndOnlyWhenTheyShould) {
  TemporaryFolder folder;
  const std::string block = ReadmeBlock("<!-- exporter alert rules -->");
  WriteFile(folder.Path() + "/rules.yml", block);
  const YAML::Node rules = YAML::Load(block);
  const std::string up = UpSeries;
  // Target a goes down at minute 2, b stays up; a's oldest active transaction stays put while
  // the next one grows past the gap; the exporter is not scraped from minute 3.
  const auto tests = [&](const char* downAt) {
    return std::string("rule_files: [rules.yml]\nevaluation_interval: 1m\ntests:\n") +
           "  - interval: 1m\n    input_series:\n" + "      - series: '" + up +
           "{job=\"firebird\",instance=\"a\"}'\n" + "        values: '1 1 0x20'\n" +
           "      - series: '" + up + "{job=\"firebird\",instance=\"b\"}'\n" +
           "        values: '1x22'\n" +
           "      - series: 'firebird_transaction_oldest_active{instance=\"a\"}'\n" +
           "        values: '1000x30'\n" +
           "      - series: 'firebird_transaction_next{instance=\"a\"}'\n" +
           "        values: '2000+20000x30'\n" +
           "      - series: 'up{job=\"firebird_exporter\",instance=\"e\"}'\n" +
           "        values: '1 1 1 0x20'\n" + "    alert_rule_test:\n" +
           "      - eval_time: " + downAt + "\n        alertname: FirebirdTargetDown\n" +
           "        exp_alerts:\n          - exp_labels: {severity: critical, job: firebird, "
           "instance: a}\n            exp_annotations:\n              summary: \"" +
           Summary(rules, "FirebirdTargetDown", "a") + "\"\n" +
           "      - eval_time: 5m\n        alertname: FirebirdOldestActiveGap\n" +
           "        exp_alerts: []\n" +
           "      - eval_time: 25m\n        alertname: FirebirdOldestActiveGap\n" +
           "        exp_alerts:\n          - exp_labels: {severity: warning, instance: a}\n" +
           "            exp_annotations:\n              summary: \"" +
           Summary(rules, "FirebirdOldestActiveGap", "a") + "\"\n" +
           "      - eval_time: 6m\n        alertname: FirebirdExporterDown\n" +
           "        exp_alerts:\n          - exp_labels: {severity: critical, job: "
           "firebird_exporter, instance: e}\n            exp_annotations:\n              "
           "summary: \"" +
           Summary(rules, "FirebirdExporterDown", "e") + "\"\n";
  };
  const auto promtool = [&](const char* downAt) {
    WriteFile(folder.Path() + "/tests.yml", tests(downAt));
    return RunProgram({PROMTOOL_PROGRAM, "test", "rules", folder.Path() + "/tests.yml"}, {}, "",
                      std::chrono::seconds(60));
  };
  // Down since minute 2 and held for 5 minutes: firing at 7.
  const ProgramRun passes = promtool("7m");
  EXPECT_EQ(passes.ExitCode, 0) << passes.Output;
  // At minute 6 it has been down only 4 minutes: the same expectation must fail.
  const ProgramRun early = promtool("6m");
  EXPECT_NE(early.ExitCode, 0) << "the rule fires before its 5 minutes:\n" << early.Output;
}

}  // namespace
