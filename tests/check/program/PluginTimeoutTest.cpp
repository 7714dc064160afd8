// The built ibapicheck as a Nagios plugin whose timeout cuts off an attach to a real listener
// that takes the connection and never answers: the performance data gives the time the attach
// ran, not 0 s.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/EngineSupport.h"
#include "tests/support/Listeners.h"

namespace {

using namespace enginetest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Client = FIREBIRD_CLIENT_LIBRARY;

TEST(PluginTimeout, TheDataOfAnAttachCutOffGivesTheTimeItRan) {
  TemporaryFolder folder;
  const SilentListener silent;
  for (const std::vector<std::string>& targets :
       {std::vector<std::string>{silent.Target("one")},
        std::vector<std::string>{silent.Target("one"), silent.Target("two")}}) {
    SCOPED_TRACE(targets.size());
    std::vector<std::string> command = {Checker,  "--library", Client, "--format",
                                        "nagios", "--timeout", "3"};
    command.insert(command.end(), targets.begin(), targets.end());
    const ProgramRun run = RunProgram(command, {{"XDG_CONFIG_HOME", folder.Path() + "/config"}}, "",
                                      std::chrono::seconds(60));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_NE(run.Output.find("the attach step ran past the timeout"), std::string::npos)
        << run.Output;
    // Every attach's datum: its time, which the plugin's 3 s bound well over 2 s of.
    const std::regex attach(R"('(?:[^']+ )?attach'=([0-9.]+)s;)");
    std::size_t seen = 0;
    for (auto it = std::sregex_iterator(run.Output.begin(), run.Output.end(), attach);
         it != std::sregex_iterator(); ++it, ++seen) {
      const double seconds = std::stod((*it)[1].str());
      EXPECT_GT(seconds, 2.0) << "the attach ran about 3 s:\n" << run.Output;
      EXPECT_LE(seconds, 3.5) << run.Output;
    }
    EXPECT_EQ(seen, targets.size()) << run.Output;
  }
}

}  // namespace
