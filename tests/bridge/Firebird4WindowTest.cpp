// The program's window on Firebird 4.0: inside the root, on Qt's offscreen platform from the
// root's own Qt 6 packages, through the bridge whose "client =" names the root's 4.0 library,
// it attaches to a database of the 4.0 embedded engine and to one on a 4.0 server on
// 127.0.0.1, starts a transaction, and shows the engine's version and the database's site.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>

#include "tests/bridge/Firebird4Suite.h"
#include "tests/support/ServerHelpers.h"

namespace enginetest {
namespace {

// Where drive d:, and with it the window's fixed path, leads.
enum class Drive { Embedded40, Server40 };

struct WindowCase {
  const char* name;
  Drive drive;
};

std::ostream& operator<<(std::ostream& out, const WindowCase& c) { return out << c.name; }

// The version text of a 4.0 engine, which speaks of the interface's 6.3 line.
const char* const Version40 = R"(LI-V6\.3\.[0-9]+\.[0-9]+ Firebird 4\.0)";

// The window's buttons, in the order a user presses them.
const char* const Captions[] = {"Attach Database From Api", "Start Transaction ",
                                "Get Database Info"};

// The driver's output with Qt's own lines around it: its one JSON object, which starts with
// its first key.
json SeenIn(const ProgramRun& run) {
  const auto start = run.Output.find("{\"memo\"");
  const auto end = start == std::string::npos ? start : run.Output.find('\n', start);
  if (start == std::string::npos) {
    ADD_FAILURE() << "the window's driver printed nothing it saw:\n" << run.Output;
    return json::object();
  }
  try {
    return json::parse(run.Output.substr(start, end - start));
  } catch (const json::exception& error) {
    ADD_FAILURE() << "the window's driver printed no JSON (" << error.what() << "):\n"
                  << run.Output;
    return json::object();
  }
}

class Firebird4Window : public Firebird4Suite, public testing::WithParamInterface<WindowCase> {
 protected:
  // Makes the case's folder, seen from inside the root as /tmp/<name>: the window's driver with
  // the bridge beside it, where the program's loader looks first, and the bridge's settings
  // (the root's 4.0 library; drive d: to a folder, or to the suite's server), and a copy of the
  // embedded engine's 4.0 database at the window's fixed path below drive d:.
  // Returns the database's name as a client of that drive names it.
  std::string PrepareCase(const WindowCase& c) {
    const std::string& folder = server_->Folder();
    const std::string own = folder + "/" + c.name;
    const std::string drive = InRootFolder + "/" + c.name + "/d";
    const std::string database = folder + "/" + c.name + "/d" + FixedPathInDrive;
    std::filesystem::create_directories(std::filesystem::path(database).parent_path());
    std::filesystem::copy_file(folder + "/data/embedded.fdb", database);
    std::filesystem::copy_file(BRIDGE_LIBRARY, own + "/gds32.dll");
    std::filesystem::copy_file(WINDOW_PROGRAM, own + "/firebird4-window");
    const std::string server = "127.0.0.1/" + std::to_string(server_->Port()) + ":";
    const std::string mapping = c.drive == Drive::Server40 ? server + drive : drive;
    WriteFile(own + "/gds32.conf",
              std::string("client = ") + Library40 + "\nd: = " + mapping + "\n");
    return mapping + FixedPathInDrive;
  }

  // Runs the case's window driver inside the root.
  ProgramRun RunWindow(const WindowCase& c) {
    std::map<std::string, std::string> environment = InRootEnvironment();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    // The embedded engine ignores the password; the server takes its own.
    environment["DatabasePassword"] = server_->Password();
    if (c.drive == Drive::Embedded40) {
      // Under the sanitizers, what the embedded engine leaves behind is reported at exit, after
      // the window's close has unloaded it: its allocations then name no module, which the
      // suppressions cannot match. The window tests check the program's own allocations.
      const char* options = std::getenv("ASAN_OPTIONS");
      environment["ASAN_OPTIONS"] =
          std::string(options == nullptr ? "" : options) + ":detect_leaks=0";
    }
    return RunProgram(
        InRootCommand(server_->Folder(), {}, {InRootFolder + "/" + c.name + "/firebird4-window"}),
        environment, "", std::chrono::seconds(60));
  }
};

// Every press ends without an error box or a prompt (the setting gives the password), and the
// text box holds the 4.0 engine's version and this machine as the site, the same as the
// checker reads through the bridge on the same 4.0 library from the same database.
TEST_P(Firebird4Window, AttachesStartsAndShowsTheVersionAndSite) {
  const WindowCase& c = GetParam();
  const std::string database = PrepareCase(c);
  ASSERT_FALSE(HasFailure());
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = RunWindow(c);
  const auto took = Since(started);
  ASSERT_EQ(run.ExitCode, 0) << "the window's driver did not end by itself:\n" << run.Output;
  const json seen = SeenIn(run);
  const json presses = seen.value("presses", json::array());
  ASSERT_EQ(presses.size(), std::size(Captions)) << run.Output;
  for (std::size_t i = 0; i < presses.size(); ++i) {
    EXPECT_EQ(presses[i].value("caption", ""), Captions[i]);
    EXPECT_EQ(presses[i].value("boxes", json::array()), json::array())
        << Captions[i] << " showed an error box:\n"
        << run.Output;
    EXPECT_EQ(presses[i].value("prompts", -1), 0) << "the setting supplies the password";
  }
  const std::string memo = seen.value("memo", "");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(
      memo, found, std::regex(std::string("Version:(") + Version40 + ")\r\nSite:([^\r\n]+)\r\n")))
      << "the text box held: " << memo;
  EXPECT_EQ(found[2].str(), HostName()) << "the site is this machine";

  // The checker, given the database's name itself, on the same library through the bridge.
  const ProgramRun check = RunCheck(Client::RootBridge40, database);
  ASSERT_EQ(check.ExitCode, 0) << check.Output;
  const json report = ReportIn(check);
  EXPECT_EQ(found[1].str(), TextAt(report, "/database/server_version/0"));
  EXPECT_EQ(found[2].str(), TextAt(report, "/database/site"));
  std::printf("measured: %s: the window's run inside the root took %lld ms; version %s, site %s\n",
              c.name, static_cast<long long>(took.count()), found[1].str().c_str(),
              found[2].str().c_str());
}

// Starts `program` in the background, waits until Qt's offscreen platform plugin is in its
// memory (30 s at most), sends it SIGTERM and ends with its status; 125 when the plugin never
// appeared, the program's own status when it ended before.
constexpr const char* StartAndTerminate = R"(program=$1
"$program" &
pid=$!
tries=0
until grep -q libqoffscreen "/proc/$pid/maps" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; exit $?; }
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ]; then
    echo "the offscreen platform plugin was never loaded"
    kill -KILL "$pid"
    exit 125
  fi
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid")";

// The program itself, as users start it, on the root's Qt 6 with the offscreen platform: it
// starts, and SIGTERM ends it through its normal end of session with status 0.
class Firebird4Program : public Firebird4Suite {};

TEST_F(Firebird4Program, StartsOnTheRootsQtAndEndsOnSigterm) {
  std::filesystem::create_directories(server_->Folder() + "/program");
  std::filesystem::copy_file(APP_PROGRAM, server_->Folder() + "/program/ibapitest");
  std::map<std::string, std::string> environment = InRootEnvironment();
  environment["QT_QPA_PLATFORM"] = "offscreen";
  const ProgramRun run =
      RunProgram(InRootCommand(server_->Folder(), {},
                               {"/bin/sh", "-c", StartAndTerminate, "start-and-terminate",
                                InRootFolder + "/program/ibapitest"}),
                 environment, "", std::chrono::seconds(60));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find("Could not"), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(WindowOn40, Firebird4Window,
                         testing::Values(WindowCase{"Embedded40", Drive::Embedded40},
                                         WindowCase{"Server40", Drive::Server40}),
                         [](const testing::TestParamInfo<WindowCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace enginetest
