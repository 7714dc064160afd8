// Drives the real ibapitest.exe under Wine with the Winelib bridge gds32.dll beside it, so that
// the window's Win32 backend shows what Debian's Firebird 3 really answers: the embedded
// sample database's version and site, and real failures in Firebird's words (a missing
// database, a wrong password on a server) or the bridge's (a server that stopped answering).
// The suites WinelibServer and WinelibStopped are run by the Linux runner that starts the
// server (winelib-server-run), which names its port and SYSDBA password in the environment.
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/app/win32/ProgramDriver.h"

namespace {

using namespace programdriver;

// The sample database's path inside a program's folder, by the bridge's mapping of the
// program's fixed path with no settings.
const std::string SampleDatabaseInFolder =
    "/drives/d/InterBase Corp/InterBase/examples/database/employee.gdb";

// The Linux path of a program's folder beside the driver's: the suites folder is on Wine's
// drive Z:, which is the Linux root.
std::string LinuxFolder(const std::string& folder) {
  std::string path = SuitesFolder() + folder;
  if (path.size() < 2 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':') {
    ADD_FAILURE() << "the suites folder is not on drive Z: " << path;
    return {};
  }
  path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  return path;
}

// This machine's name as Windows programs see it: Wine gives the Linux host name.
std::string MachineName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) {
    ADD_FAILURE() << "GetComputerNameExA failed with error " << GetLastError();
    return {};
  }
  return std::string(name, size);
}

// The environment variable's value; the test fails when it is not set.
std::string Required(const char* name) {
  char value[1024] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 || length >= sizeof value) {
    ADD_FAILURE() << name << " is not set: run this suite through its runner";
    return {};
  }
  return std::string(value, length);
}

// What the Linux checker found on the same database file (the fixture's JSON report): the
// engine's version text and site, which the Linux window shows in its text box.
struct LinuxFacts {
  std::string version;
  std::string site;
};

std::optional<LinuxFacts> ReadLinuxFacts() {
  const std::string path = SuitesFolder() + "winelib.embedded\\linux-check.json";
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "no Linux checker report at " << path;
    return std::nullopt;
  }
  try {
    const nlohmann::json report = nlohmann::json::parse(file);
    return LinuxFacts{report.at("database").at("server_version").at(0).get<std::string>(),
                      report.at("database").at("site").get<std::string>()};
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the Linux checker report " << path << " is unreadable: " << error.what();
    return std::nullopt;
  }
}

// Presses Attach, Start and Info, each of which must end with no error box.
void AttachStartAndReadInfo(Program& program) {
  for (const char* caption : {Attach, Start, Info}) {
    const PressSeen seen = program.Press(caption);
    EXPECT_TRUE(seen.finished) << caption;
    EXPECT_TRUE(seen.boxes.empty()) << caption << ": " << BoxTexts(seen);
    EXPECT_EQ(seen.prompts, 0) << "the setting supplies the password";
  }
}

// The one error box that an attach shows, with the program's windows given back after it.
std::optional<BoxSeen> AttachFails(Program& program) {
  const PressSeen seen = program.Press(Attach);
  EXPECT_TRUE(seen.finished);
  if (seen.boxes.size() != 1) {
    ADD_FAILURE() << "one error box expected, seen: " << BoxTexts(seen);
    return std::nullopt;
  }
  const BoxSeen& box = seen.boxes.front();
  EXPECT_EQ(box.title, "ibapitest");
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(TextOf(program.Memo()), "\r\n") << "the failed attach wrote nothing";
  return box;
}

TEST(WinelibEmbedded, ShowsTheEnginesVersionAndThisMachineAsSite) {
  const std::optional<LinuxFacts> facts = ReadLinuxFacts();
  ASSERT_TRUE(facts.has_value());
  Program program("winelib.embedded", std::nullopt, "the embedded engine ignores it");
  ASSERT_TRUE(program.Started()) << "the program's windows did not appear";
  AttachStartAndReadInfo(program);
  const std::string text = TextOf(program.Memo());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(Version:LI-V6\.3\.[0-9]+\.[0-9]+ Firebird 3\.0\r\nSite:.+\r\n)")))
      << text;
  EXPECT_EQ(text, "Version:" + facts->version + "\r\nSite:" + facts->site + "\r\n")
      << "the Linux checker's facts on the same file";
  EXPECT_EQ(facts->site, MachineName()) << "the site is this machine";
  PostMessageA(program.Form(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(program.ExitCode(), std::optional<DWORD>(0)) << "closing the window ends the program";
}

TEST(WinelibEmbedded, ShowsAMissingDatabaseInFirebirdsWords) {
  Program program("winelib.missing", std::nullopt, "the embedded engine ignores it");
  ASSERT_TRUE(program.Started());
  const std::optional<BoxSeen> box = AttachFails(program);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "I/O error during \"open\" operation for file \"" +
                           LinuxFolder("winelib.missing") + SampleDatabaseInFolder +
                           "\"\r\nError while trying to open file\r\nNo such file or directory.");
}

TEST(WinelibServer, ShowsTheServersVersionAndThisMachineAsSite) {
  const std::optional<LinuxFacts> facts = ReadLinuxFacts();
  ASSERT_TRUE(facts.has_value());
  Program program("winelib.server", std::nullopt, Required("WINELIB_SERVER_PASSWORD"));
  ASSERT_TRUE(program.Started());
  AttachStartAndReadInfo(program);
  EXPECT_EQ(TextOf(program.Memo()),
            "Version:" + facts->version + "\r\nSite:" + MachineName() + "\r\n")
      << "the same engine as the embedded one's, on this machine";
}

TEST(WinelibServer, ShowsAWrongPasswordInTheServersWords) {
  Program program("winelib.server", std::nullopt, "not the server's password");
  ASSERT_TRUE(program.Started());
  const std::optional<BoxSeen> box = AttachFails(program);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text,
            "Your user name and password are not defined. Ask your database administrator to "
            "set up a Firebird login.");
}

// The server's process is stopped: the kernel takes the connection, nothing answers, and the
// bridge's "timeout = 2" ends the attach with its own text for an attach it gave up.
TEST(WinelibStopped, ShowsTheBridgesTimeoutWithinItsBound) {
  Program program("winelib.stopped", std::nullopt, Required("WINELIB_SERVER_PASSWORD"));
  ASSERT_TRUE(program.Started());
  const ULONGLONG started = GetTickCount64();
  const std::optional<BoxSeen> box = AttachFails(program);
  const ULONGLONG elapsed = GetTickCount64() - started;
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "The server \"127.0.0.1/" + Required("WINELIB_SERVER_PORT") +
                           "\" did not answer within 2 seconds; the attach was given up, and a "
                           "connection that it still makes is closed.\r\n"
                           "The time limit is the \"timeout =\" setting of \"" +
                           LinuxFolder("winelib.stopped") + "/gds32.conf\" (0 for none).");
  EXPECT_GE(elapsed, 1500u) << "the bridge waited its timeout";
  EXPECT_LT(elapsed, 2000u + 8000u) << "the attach ended within the timeout and a margin";
}

}  // namespace
