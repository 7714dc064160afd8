// The exporter as systemd runs it: READY=1 and STOPPING=1 on the service manager's notify
// socket (one this test listens on), status 0 at SIGTERM, and the packaged unit file as
// systemd-analyze verifies it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/check/exporter/ExporterSupport.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;
using namespace exportertest;

// A datagram socket bound at `path`, as a service manager's NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot bind the notify socket " << path;
    }
  }
  ~NotifySocket() { close(fd_); }
  // The messages received within `limit` until one holds `word`.
  std::string WaitFor(const std::string& word, std::chrono::seconds limit) {
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && seen.find(word) == std::string::npos) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 100) > 0) {
        char buffer[512];
        const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
        if (count > 0) {
          seen.append(buffer, static_cast<std::size_t>(count)).append("\n");
        }
      }
    }
    return seen;
  }

 private:
  int fd_ = -1;
};

TEST(ExporterService, TellsTheServiceManagerWhenItIsReadyAndWhenItStops) {
  TemporaryFolder folder;
  WriteFile(folder.Path() + "/targets", "/nowhere/x.fdb\n");
  const std::string path = folder.Path() + "/notify";
  NotifySocket notify(path);
  ExporterProcess exporter;
  ASSERT_TRUE(exporter.Start({"--targets", folder.Path() + "/targets"}, {{"NOTIFY_SOCKET", path}}));
  const std::string ready = notify.WaitFor("READY=1", std::chrono::seconds(10));
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << "received: " << ready;
  // Ready means serving: the first request is answered.
  EXPECT_EQ(Curl("http://" + exporter.Address() + "/").Status, 200);
  EXPECT_EQ(exporter.Stop(), 0) << exporter.Output();
  const std::string stopping = notify.WaitFor("STOPPING=1", std::chrono::seconds(5));
  EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << "received: " << stopping;
}

TEST(ExporterService, ThePackagedUnitVerifies) {
  std::ifstream in(SERVICE_UNIT_PATH);
  std::stringstream text;
  text << in.rdbuf();
  std::string unit = text.str();
  const std::string installed = "/usr/lib/ibapitest/ibapicheck";
  const std::size_t at = unit.find("ExecStart=" + installed);
  ASSERT_NE(at, std::string::npos) << "the unit does not start the installed checker";
  for (const char* setting :
       {"Type=notify", "DynamicUser=yes", "LoadCredential=passwords:/etc/ibapitest/passwords",
        "--passwords %d/passwords", "--targets /etc/ibapitest/targets"}) {
    EXPECT_NE(unit.find(setting), std::string::npos) << setting;
  }
  EXPECT_EQ(unit.find("User=root"), std::string::npos);
  // systemd-analyze checks that the program it starts is there: the build's stands in.
  unit.replace(at + 10, installed.size(), IBAPICHECK_PATH);
  TemporaryFolder folder;
  WriteFile(folder.Path() + "/ibapicheck-exporter.service", unit);
  const ProgramRun run = RunProgram({SYSTEMD_ANALYZE_PROGRAM, "verify", "--man=no",
                                     folder.Path() + "/ibapicheck-exporter.service"},
                                    {}, "", std::chrono::seconds(60));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, "") << "systemd-analyze has remarks";
}

}  // namespace
