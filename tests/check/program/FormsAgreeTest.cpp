// The same targets in every output form, through the one pipeline: a passing database, a wrong
// password on a real server, a stopped server and a missing library. The causes, the exit
// statuses and the step results that each form shows must agree with the JSON report's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check/run/ExitStatus.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using nlohmann::json;

const std::string Checker = IBAPICHECK_PATH;

// One target as every form checks it: its arguments besides --format, its environment, and
// the plugin state and the exit status that it must end with.
struct Target {
  const char* what;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  int status;
  int pluginStatus;
};

// What a JSON report says of a target: its steps' statuses in order and its first cause's text
// (the diagnosis's first, else the first message of the step that did not pass).
struct Seen {
  std::vector<std::pair<std::string, std::string>> steps;
  std::string cause;
  std::string causeKey;  // the first finding's ID, as the exposition's label gives it
  std::string failedStep;
};

Seen FromJson(const json& report) {
  Seen seen;
  for (const json& step : report.at("steps")) {
    seen.steps.emplace_back(step.at("name").get<std::string>(),
                            step.at("status").get<std::string>());
    if (seen.cause.empty() && step.at("status") != "ok" && step.at("status") != "not run" &&
        !step.at("messages").empty()) {
      seen.cause = step.at("messages")[0].get<std::string>();
    }
    if (seen.failedStep.empty() && step.at("status") != "ok" && step.at("status") != "not run") {
      seen.failedStep = step.at("name").get<std::string>();
    }
  }
  if (!report.at("diagnosis").empty()) {
    seen.cause = report.at("diagnosis")[0].at("text").get<std::string>();
    seen.causeKey = report.at("diagnosis")[0].at("cause").get<std::string>();
  }
  return seen;
}

// `text` as the exposition writes a label's value: backslash, double quote and line end escaped.
std::string AsLabel(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
  }
  return out;
}

// `text` as the plugin's lines write it: "|" is the data's separator and each line is one line.
std::string AsPluginText(std::string text) {
  for (char& c : text) {
    c = c == '|' ? '/' : c == '\n' ? ' ' : c;
  }
  return text;
}

// The text form's line of a step: the name in its column, then the status.
std::string TextStepLine(const std::string& name, const std::string& status) {
  std::string line = "\n  " + name;
  line.resize(1 + 2 + 13, ' ');
  return line + status;
}

class FormsAgree : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    live_ = std::make_unique<SuiteServer>("/data/live.fdb");
    stopped_ = std::make_unique<SuiteServer>("/data/stopped.fdb");
    stoppedName_ = stopped_->Address() + ":" + stopped_->Database();
    stopped_->Stop();
    folder_ = std::make_unique<TemporaryFolder>();
  }
  static void TearDownTestSuite() {
    live_.reset();
    stopped_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(live_->Started()) << "the server did not start"; }

  static ProgramRun Check(const Target& target, const std::vector<std::string>& form) {
    std::vector<std::string> command = {Checker};
    command.insert(command.end(), form.begin(), form.end());
    command.insert(command.end(), target.arguments.begin(), target.arguments.end());
    std::map<std::string, std::string> environment = target.environment;
    environment.emplace("XDG_CONFIG_HOME", folder_->Path());
    return RunProgram(command, environment, "", std::chrono::seconds(120));
  }

  static inline std::unique_ptr<SuiteServer> live_;
  static inline std::unique_ptr<SuiteServer> stopped_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string stoppedName_;
};

TEST_F(FormsAgree, CausesStatusesAndStepsAgreeInEveryForm) {
  const std::string live = live_->Address() + ":" + live_->Database();
  const std::string client = FIREBIRD_CLIENT_LIBRARY;
  const std::string none = folder_->Path() + "/no-such-folder/libfbclient.so.2";
  // At most four failed logins, so that the server's wait after a fifth never comes in.
  const std::vector<Target> targets = {
      {"a passing database",
       {"--library", client, "--user", "SYSDBA", live},
       {{"DatabasePassword", live_->Password()}},
       check::PassedStatus,
       0},
      {"a wrong password on a real server",
       {"--library", client, "--no-retry", "--user", "SYSDBA", live},
       {{"DatabasePassword", "wrong-" + live_->Password()}},
       check::AttachFailedStatus,
       2},
      {"a stopped server",
       {"--library", client, "--user", "SYSDBA", stoppedName_},
       {{"DatabasePassword", "x"}},
       check::AttachFailedStatus,
       2},
      {"a missing library", {"--library", none, live}, {}, check::LoadFailedStatus, 3},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(target.what);
    const ProgramRun asJson = Check(target, {"--format", "json"});
    EXPECT_EQ(asJson.ExitCode, target.status) << asJson.Output;
    const json report = json::parse(asJson.Output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << asJson.Output;
    const Seen seen = FromJson(report);
    ASSERT_FALSE(seen.steps.empty()) << asJson.Output;
    EXPECT_EQ(seen.cause.empty(), target.status == check::PassedStatus) << asJson.Output;

    const ProgramRun text = Check(target, {});
    EXPECT_EQ(text.ExitCode, target.status) << text.Output;
    EXPECT_NE(text.Output.find(seen.cause), std::string::npos) << text.Output;
    for (const auto& [name, status] : seen.steps) {
      EXPECT_NE(text.Output.find(TextStepLine(name, status)), std::string::npos)
          << name << " " << status << " in:\n"
          << text.Output;
    }

    const ProgramRun nagios = Check(target, {"--format", "nagios"});
    EXPECT_EQ(nagios.ExitCode, target.pluginStatus) << nagios.Output;
    const char* state[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    EXPECT_EQ(nagios.Output.rfind(std::string("FIREBIRD ") + state[target.pluginStatus], 0), 0u)
        << nagios.Output;
    EXPECT_NE(nagios.Output.find(AsPluginText(seen.cause)), std::string::npos) << nagios.Output;

    const ProgramRun prometheus = Check(target, {"--format", "prometheus"});
    EXPECT_EQ(prometheus.ExitCode, target.status) << prometheus.Output;
    const std::string label = "{target=\"" + AsLabel(target.arguments.back()) + "\"";
    // The cause's ID and the failed step as labels, the exit status as the value.
    EXPECT_NE(prometheus.Output.find("firebird_check_status" + label + ",cause=\"" + seen.causeKey +
                                     "\",step=\"" + seen.failedStep + "\"} " +
                                     std::to_string(target.status) + "\n"),
              std::string::npos)
        << prometheus.Output;
    EXPECT_NE(prometheus.Output.find("firebird_up" + label + "} " +
                                     (target.status == check::PassedStatus ? "1" : "0") + "\n"),
              std::string::npos)
        << prometheus.Output;

    // A step that ran has its time in both monitoring forms; one that did not has none.
    for (const auto& [name, status] : seen.steps) {
      const bool ran = status != "not run" && status != "interrupted";
      EXPECT_EQ(nagios.Output.find("'" + name + "'=") != std::string::npos, ran)
          << name << " " << status << " in:\n"
          << nagios.Output;
      EXPECT_EQ(prometheus.Output.find("step=\"" + name + "\"") != std::string::npos, ran)
          << name << " " << status << " in:\n"
          << prometheus.Output;
    }
  }
}

TEST_F(FormsAgree, JsonLinesGiveEachTargetAsItsOwnJsonReportDoes) {
  const std::string live = live_->Address() + ":" + live_->Database();
  const std::vector<std::string> names = {live, stoppedName_};
  Target several{"two targets",
                 {"--library", FIREBIRD_CLIENT_LIBRARY, "--user", "SYSDBA"},
                 {{"DatabasePassword", live_->Password()}},
                 check::AttachFailedStatus,
                 2};
  several.arguments.insert(several.arguments.end(), names.begin(), names.end());
  const ProgramRun lines = Check(several, {"--format", "json"});
  EXPECT_EQ(lines.ExitCode, check::AttachFailedStatus) << "the worse of 0 and 4:\n" << lines.Output;
  std::map<std::string, Seen> byTarget;
  std::istringstream in(lines.Output);
  for (std::string line; std::getline(in, line);) {
    const json object = json::parse(line, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << "not one JSON object a line:\n" << lines.Output;
    byTarget[object.at("target").get<std::string>()] = FromJson(object);
  }
  ASSERT_EQ(byTarget.size(), names.size()) << lines.Output;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Target one = several;
    one.arguments = {"--library", FIREBIRD_CLIENT_LIBRARY, "--user", "SYSDBA", name};
    const ProgramRun alone = Check(one, {"--format", "json"});
    const json report = json::parse(alone.Output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << alone.Output;
    const Seen seen = FromJson(report);
    EXPECT_EQ(byTarget[name].steps, seen.steps);
    EXPECT_EQ(byTarget[name].cause, seen.cause);
  }
}

}  // namespace
