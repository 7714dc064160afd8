// winelib-server-run: runs the Windows driver's server suites under Wine against a private
// Firebird server on 127.0.0.1: starts the server, maps drive d: of the programs' folders to it
// with the bridge's "timeout = 2", runs the suite WinelibServer while it answers and the suite
// WinelibStopped while its process is stopped (SIGSTOP), and stops it.
// Usage: winelib-server-run WORK SERVER_FOLDER STOPPED_FOLDER -- DRIVER_COMMAND...
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

std::string Work;
std::string ServerFolder;
std::string StoppedFolder;
std::vector<std::string> Driver;

// How long one run of the driver may take before it is killed; it never measures speed.
constexpr std::chrono::seconds DriverPatience{180};

// The fixed path's folders below drive d:, where the server's database sits.
const std::string SampleFolders = "/InterBase Corp/InterBase/examples/database";

// Runs the driver's `suite`, with the server's port and SYSDBA password in its environment;
// its output is shown when it fails.
void ExpectSuitePasses(const std::string& suite, int port, const std::string& password) {
  std::vector<std::string> command = Driver;
  command.push_back("--gtest_filter=" + suite + ".*");
  const enginetest::ProgramRun run = enginetest::RunProgram(
      command,
      {{"WINELIB_SERVER_PORT", std::to_string(port)}, {"WINELIB_SERVER_PASSWORD", password}}, "",
      DriverPatience);
  EXPECT_FALSE(run.TimedOut) << suite << " ran past " << DriverPatience.count() << " s";
  EXPECT_EQ(run.ExitCode, 0) << "the driver's " << suite << " suite failed:\n" << run.Output;
  // A filter that selects nothing passes too: the suite must have run its tests.
  EXPECT_EQ(run.Output.find("[==========] 0 tests"), std::string::npos)
      << "the driver has no suite " << suite << ":\n"
      << run.Output;
  std::printf("%s", run.Output.c_str());
}

TEST(WinelibServer, TheWindowsProgramReachesARunningAndAStoppedServer) {
  const std::string folder = Work + "/server";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/d" + SampleFolders);
  const std::string password = enginetest::NewPassword();
  enginetest::FirebirdServer server;
  ASSERT_TRUE(server.Start(folder, password, folder + "/d" + SampleFolders + "/employee.gdb"));
  const std::string settings =
      "d: = 127.0.0.1/" + std::to_string(server.Port()) + ":" + folder + "/d\ntimeout = 2\n";
  for (const std::string& programs : {ServerFolder, StoppedFolder}) {
    enginetest::WriteFile(programs + "/gds32.conf", settings);
  }
  ExpectSuitePasses("WinelibServer", server.Port(), password);
  server.Pause();
  ExpectSuitePasses("WinelibStopped", server.Port(), password);
  server.Resume();
  server.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() < 5 || arguments[3] != "--") {
    std::fprintf(stderr, "usage: %s WORK SERVER_FOLDER STOPPED_FOLDER -- DRIVER_COMMAND...\n",
                 argv[0]);
    return 2;
  }
  Work = arguments[0];
  ServerFolder = arguments[1];
  StoppedFolder = arguments[2];
  Driver.assign(arguments.begin() + 4, arguments.end());
  return RUN_ALL_TESTS();
}
