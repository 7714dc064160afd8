// The built ibapicheck's connection query seen on the wire: strace of what the client sends to
// a private server with wire encryption off, so that a statement's text shows in the trace.
// Many targets in the Nagios form send no query of MON$ATTACHMENTS; many in JSON, and a single
// Nagios run, still send it and the JSON still has the login method.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConnectionQuery : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerSetup setup;
    setup.ExtraSettings = "WireCrypt = Disabled\n";
    server_ = std::make_unique<SuiteServer>("/data/query.fdb", setup);
    folder_ = std::make_unique<TemporaryFolder>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }

  // Up to four names of the one database, each its own target: two hosts, two forms.
  static std::vector<std::string> Names(std::size_t count) {
    const std::string port = std::to_string(server_->Port());
    const std::string path = server_->Database();
    std::vector<std::string> names = {
        "127.0.0.1/" + port + ":" + path, "localhost/" + port + ":" + path,
        "inet://127.0.0.1:" + port + "/" + path, "inet://localhost:" + port + "/" + path};
    names.resize(count);
    return names;
  }

  // The checker's run and the text of every write and send of its threads.
  static std::pair<ProgramRun, std::string> Traced(const std::vector<std::string>& arguments) {
    const std::string trace = folder_->Path() + "/trace";
    std::vector<std::string> command = {
        STRACE_PROGRAM, "-f",  "-s",    "65536",     "-e",  "trace=write,writev,sendto,sendmsg",
        "-o",           trace, Checker, "--library", Client};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    ProgramRun run = RunProgram(
        command,
        {{"XDG_CONFIG_HOME", folder_->Path() + "/config"},
         {"DatabasePassword", server_->Password()},
         {"ASAN_OPTIONS", std::string(sanitizer == nullptr ? "" : sanitizer) + ":detect_leaks=0"}},
        "", std::chrono::seconds(120));
    return {run, ReadWhole(trace)};
  }

  static inline std::unique_ptr<SuiteServer> server_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
};

TEST_F(ConnectionQuery, ManyTargetsInTheNagiosFormSendNoQueryAndJsonStillDoes) {
  struct Case {
    std::vector<std::string> Arguments;
    bool Queried;
  };
  std::vector<std::string> nagiosMany = {"--format", "nagios"};
  std::vector<std::string> jsonMany = {"--json"};
  for (const std::string& name : Names(4)) {
    nagiosMany.push_back(name);
    jsonMany.push_back(name);
  }
  const std::vector<Case> cases = {
      {nagiosMany, false},
      {{"--format", "nagios", Names(1).front()}, true},
      {jsonMany, true},
  };
  for (const Case& item : cases) {
    const auto [run, trace] = Traced(item.Arguments);
    const std::string shown = item.Arguments.front() + " " + item.Arguments[1] + " ...";
    ASSERT_EQ(run.ExitCode, 0) << shown << "\n" << run.Output;
    // The statement's own text: the table's name in the request the client sends.
    EXPECT_EQ(trace.find("MON$ATTACHMENTS") != std::string::npos, item.Queried)
        << shown << ": " << (item.Queried ? "no" : "a") << " connection query was sent";
    // The logins themselves are in the trace either way: the trace saw the wire.
    EXPECT_NE(trace.find("Srp"), std::string::npos) << shown << ": the trace saw no login";
  }
  const auto [run, trace] = Traced(jsonMany);
  std::istringstream lines(run.Output);
  int objects = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '{') {
      continue;
    }
    const nlohmann::json object = nlohmann::json::parse(line);
    ++objects;
    EXPECT_EQ(object["connection"]["auth_method"], "Srp") << line;
  }
  EXPECT_EQ(objects, 4) << run.Output;
}

}  // namespace
