// The suite of tests against Firebird 4.0: one private 4.0 server and the files of the
// embedded engine for each suite, and the checker run on this machine's 3.0 library or inside
// the root on the 4.0 library, directly or through the bridge.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/EngineSupport.h"
#include "tests/support/Firebird4Root.h"

namespace enginetest {

using json = nlohmann::json;

// Where the checker runs and which library it loads.
enum class Client {
  Host30,        // on this machine, Firebird's 3.0 library directly
  HostBridge30,  // on this machine, the bridge forwarding to the 3.0 library
  Root40,        // inside the root, the 4.0 library directly
  RootBridge40,  // inside the root, the bridge with its settings' client naming the 4.0 library
};

// The 4.0 client library inside the root, as Debian installs it.
inline const char* const Library40 = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

inline bool InRoot(Client client) {
  return client == Client::Root40 || client == Client::RootBridge40;
}
inline bool ThroughBridge(Client client) {
  return client == Client::HostBridge30 || client == Client::RootBridge40;
}

// The checker's JSON report in a run's output (which also holds what went to the error stream).
inline json ReportIn(const ProgramRun& run) {
  const auto open = run.Output.find('{');
  const auto close = run.Output.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    ADD_FAILURE() << "the checker wrote no JSON report: " << run.Output;
    return json::object();
  }
  try {
    return json::parse(run.Output.substr(open, close - open + 1));
  } catch (const json::exception& error) {
    ADD_FAILURE() << "the checker's report is not JSON (" << error.what() << "): " << run.Output;
    return json::object();
  }
}

// The text at `pointer` in `report`, "(null)" for null and "(absent)" when missing.
inline std::string TextAt(const json& report, const char* pointer) {
  const json::json_pointer at(pointer);
  if (!report.contains(at)) {
    return "(absent)";
  }
  const json& value = report.at(at);
  return value.is_null() ? "(null)" : value.is_string() ? value.get<std::string>() : value.dump();
}

// One private 4.0 server for the suite, on a new database; a database of the embedded engine's
// beside it; the checker and the bridge copied where the root sees them.
class Firebird4Suite : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIREBIRD4_ROOT();
    if (!server_) {
      server_ = std::make_unique<Firebird4Server>(ServerSettings());
      ASSERT_TRUE(server_->Started());
      const std::string& folder = server_->Folder();
      RunIsql4(folder, {},
               "CREATE DATABASE '" + InRootFolder + "/data/embedded.fdb' USER 'SYSDBA';\n");
      ASSERT_FALSE(HasFailure());
      for (const char* place : {"/bin", "/host-bridge"}) {
        std::filesystem::create_directories(folder + place);
        std::filesystem::copy_file(BRIDGE_LIBRARY, folder + place + "/gds32.dll");
      }
      std::filesystem::copy_file(CHECK_PROGRAM, folder + "/bin/ibapicheck");
      CopySanitizerRuntimes(folder);
      CopyLibrariesTheRootLacks(CHECK_PROGRAM, folder);
      // The bridge reads the settings beside it first: the root's own 4.0 library inside the
      // root, Firebird's default library (this machine's 3.0) outside.
      WriteFile(folder + "/bin/gds32.conf", std::string("client = ") + Library40 + "\n");
      WriteFile(folder + "/host-bridge/gds32.conf", "# the default client library\n");
      // The files of the structure crossings: a copy of the 4.0 engine's (ODS 13), and one
      // that this machine's 3.0 engine writes (ODS 12).
      std::filesystem::copy_file(folder + "/data/embedded.fdb", folder + "/data/ods13.fdb");
      const ProgramRun isql = RunProgram(
          {ISQL_PROGRAM, "-q", "-bail"}, {{"FIREBIRD", ""}, {"FIREBIRD_LOCK", folder + "/lock"}},
          "CREATE DATABASE '" + folder + "/data/ods12.fdb' USER 'SYSDBA';\n",
          std::chrono::seconds(30));
      ASSERT_EQ(isql.ExitCode, 0) << "the 3.0 isql-fb made no database: " << isql.Output;
    }
    ASSERT_TRUE(server_->Started()) << "the suite's 4.0 server did not start";
  }
  static void TearDownTestSuite() { server_.reset(); }
  // Lines added to the suite's server's firebird.conf.
  virtual std::string ServerSettings() const { return {}; }

  // The path of `name` in the test's data folder, as the checker run by `client` sees it.
  static std::string DataFile(Client client, const std::string& name) {
    return (InRoot(client) ? InRootFolder : server_->Folder()) + "/data/" + name;
  }

  // Runs the checker with the library of `client`, where it runs, on `database`.
  // `extra` is added to its environment (a client's own FIREBIRD, say).
  static ProgramRun RunCheck(Client client, const std::string& database,
                             const std::map<std::string, std::string>& extra = {}) {
    const std::string& folder = server_->Folder();
    const bool inRoot = InRoot(client);
    std::string library = inRoot ? Library40 : FIREBIRD_CLIENT_LIBRARY;
    if (client == Client::HostBridge30) {
      library = folder + "/host-bridge/gds32.dll";
    } else if (client == Client::RootBridge40) {
      library = InRootFolder + "/bin/gds32.dll";
    }
    std::vector<std::string> command = {inRoot ? InRootFolder + "/bin/ibapicheck" : CHECK_PROGRAM,
                                        "--library", library, "--json", database};
    std::map<std::string, std::string> environment = {{"DatabasePassword", server_->Password()}};
    if (inRoot) {
      command = InRootCommand(folder, {}, command);
      environment.merge(InRootEnvironment());
    } else {
      environment.merge(std::map<std::string, std::string>{{"FIREBIRD", ""},
                                                           {"FIREBIRD_LOCK", folder + "/lock"}});
    }
    for (const auto& [name, value] : extra) {
      environment[name] = value;
    }
    return RunProgram(command, environment, "", std::chrono::seconds(60));
  }

  static inline std::unique_ptr<Firebird4Server> server_;
};

// The causes of a report, in its order.
inline std::vector<std::string> CausesOf(const json& report) {
  std::vector<std::string> causes;
  for (const json& entry : report.value("diagnosis", json::array())) {
    causes.push_back(entry.value("cause", ""));
  }
  return causes;
}

inline bool HasCause(const std::vector<std::string>& causes, const std::string& cause) {
  return std::find(causes.begin(), causes.end(), cause) != causes.end();
}

// The facts of `cause` in `report`, an empty object when it is not named.
inline json FactsOf(const json& report, const std::string& cause) {
  for (const json& entry : report.value("diagnosis", json::array())) {
    if (entry.value("cause", "") == cause) {
      return entry.value("facts", json::object());
    }
  }
  return json::object();
}

}  // namespace enginetest
