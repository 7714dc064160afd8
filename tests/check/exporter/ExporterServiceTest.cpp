// The exporter as systemd runs it: READY=1 and STOPPING=1 on the service manager's notify
// socket (one this test listens on), status 0 at SIGTERM, the packaged unit files as
// systemd-analyze verifies them, and the socket that Debian's systemd-socket-activate hands over
// served instead of --listen's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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
  // The socket unit beside it, which starts that service by its name.
  std::ifstream socketIn(SOCKET_UNIT_PATH);
  std::stringstream socketText;
  socketText << socketIn.rdbuf();
  EXPECT_NE(socketText.str().find("ListenStream=127.0.0.1:9399"), std::string::npos);
  EXPECT_NE(socketText.str().find("Accept=no"), std::string::npos) << "one exporter per socket";
  WriteFile(folder.Path() + "/ibapicheck-exporter.socket", socketText.str());
  const ProgramRun run = RunProgram({SYSTEMD_ANALYZE_PROGRAM, "verify", "--man=no",
                                     folder.Path() + "/ibapicheck-exporter.service",
                                     folder.Path() + "/ibapicheck-exporter.socket"},
                                    {}, "", std::chrono::seconds(60));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, "") << "systemd-analyze has remarks";
}

// A port of 127.0.0.1 that was free a moment ago: bound with port 0, then closed.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no free port";
  }
  close(fd);
  return ntohs(address.sin_port);
}

// curl on `url`, again while nothing listens there yet (curl's status 7), for at most 20 s: the
// first connection is what makes systemd-socket-activate start its program.
HttpResult KnockUntilConnected(const std::string& url) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  HttpResult result = Curl(url, {"--max-time", "30"});
  while (result.CurlExit == 7 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    result = Curl(url, {"--max-time", "30"});
  }
  return result;
}

TEST(ExporterService, ServesOnTheSocketTheServiceManagerHandsOverInsteadOfListen) {
  TemporaryFolder folder;
  WriteFile(folder.Path() + "/targets", "/nowhere/x.fdb\n");
  const std::string address = "127.0.0.1:" + std::to_string(FreePort());
  const std::string url = "http://" + address;
  // systemd-socket-activate listens, and runs the exporter at the first connection with the
  // socket handed over: that connection waits in the socket's queue and is answered by it.
  HttpResult first;
  std::thread client([&] { first = KnockUntilConnected(url + "/metrics"); });
  ExporterProcess exporter;
  const bool started = exporter.Start({"--targets", folder.Path() + "/targets"}, {},
                                      {SOCKET_ACTIVATE_PROGRAM, "--listen", address});
  client.join();
  ASSERT_TRUE(started);
  // The exporter's own --listen 127.0.0.1:0 would have taken another port.
  EXPECT_EQ(exporter.Address(), address) << exporter.Output();
  EXPECT_NE(exporter.Output().find("the service manager's socket"), std::string::npos)
      << exporter.Output();
  EXPECT_EQ(first.Status, 200) << first.Error;
  EXPECT_TRUE(SampleValue(first.Body, "firebird_exporter_probes_running").has_value())
      << first.Body;
  const HttpResult probe = Curl(url + "/probe?target=%2Fnowhere%2Fx.fdb");
  EXPECT_EQ(probe.Status, 200) << probe.Error;
  EXPECT_EQ(SampleValue(probe.Body, UpSeries), 0.0) << probe.Body;
  const ProgramRun lint =
      RunProgram({PROMTOOL_PROGRAM, "check", "metrics"}, {}, probe.Body, std::chrono::seconds(30));
  EXPECT_EQ(lint.ExitCode, 0) << lint.Output;
  EXPECT_EQ(exporter.Stop(), 0) << exporter.Output();
}

TEST(ExporterService, ASocketMeantForAnotherProcessIsLeftAloneAndTwoAreRefused) {
  TemporaryFolder folder;
  const std::string targets = folder.Path() + "/targets";
  WriteFile(targets, "/nowhere/x.fdb\n");
  // LISTEN_PID names another process: --listen is bound as ever.
  ExporterProcess other;
  ASSERT_TRUE(other.Start({"--targets", targets}, {{"LISTEN_FDS", "1"}, {"LISTEN_PID", "1"}}));
  EXPECT_EQ(other.Output().find("the service manager's socket"), std::string::npos);
  EXPECT_EQ(Curl("http://" + other.Address() + "/").Status, 200);
  EXPECT_EQ(other.Stop(), 0) << other.Output();

  const std::string one = "127.0.0.1:" + std::to_string(FreePort());
  const std::string two = "127.0.0.1:" + std::to_string(FreePort());
  std::thread client([&] { KnockUntilConnected("http://" + one + "/"); });
  const ProgramRun run =
      RunProgram({SOCKET_ACTIVATE_PROGRAM, "--listen", one, "--listen", two, IBAPICHECK_PATH,
                  "--listen", "127.0.0.1:0", "--targets", targets},
                 {}, "", std::chrono::seconds(30));
  client.join();
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("handed over 2 sockets"), std::string::npos) << run.Output;
}

}  // namespace
