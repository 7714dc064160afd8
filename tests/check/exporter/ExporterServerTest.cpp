// The exporter as a process against a private Firebird server on 127.0.0.1 and a listener that
// counts connections: probes of listed targets, and hostile requests (unlisted, missing and
// huge targets, a flood, a slow sender) refused or cut off with no connection to a database,
// the exporter serving on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/check/exporter/ExporterSupport.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using namespace exportertest;
using check::diagnosis::CauseId;

constexpr const char* ScrapeHeader = "X-Prometheus-Scrape-Timeout-Seconds: ";

// A socket connected to `address` ("127.0.0.1:PORT"); -1 when it cannot connect.
int ConnectTo(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` whole on a new connection to `address` and reads the answer to its end: the
// answer's status, 0 when the connection ended without one.
int ExchangeRaw(const std::string& address, const std::string& request) {
  const int fd = ConnectTo(address);
  if (fd < 0) {
    return 0;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t count = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      break;  // the exporter stopped reading: its answer may be there all the same
    }
    sent += static_cast<std::size_t>(count);
  }
  std::string answer;
  char buffer[4096];
  pollfd wait{fd, POLLIN, 0};
  while (poll(&wait, 1, 10000) > 0) {
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) {
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string ProbeRequest(const std::string& target, const char* scrapeTimeout) {
  return "GET /probe?target=" + target + " HTTP/1.1\r\nHost: exporter\r\n" + ScrapeHeader +
         scrapeTimeout + "\r\nConnection: close\r\n\r\n";
}

class ExporterServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/probed.fdb");
    listener_ = std::make_unique<CountingListener>();
    folder_ = std::make_unique<TemporaryFolder>();
    targets_ = folder_->Path() + "/targets";
    passing_ = server_->Address() + ":" + server_->Database();
    WriteFile(targets_, passing_ + "\tSYSDBA\n" + passing_ + "\tNOBODY\n" + listener_->Database() +
                            "\tSYSDBA\n");
    passwords_ = folder_->Path() + "/passwords";
    WriteFile(passwords_, PasswordsField(server_->Address()) + "*:SYSDBA:" + server_->Password() +
                              "\n*:NOBODY:not-the-password\n");
    chmod(passwords_.c_str(), 0600);
    exporter_ = std::make_unique<ExporterProcess>();
    started_ =
        server_->Started() && exporter_->Start({"--targets", targets_, "--passwords", passwords_,
                                                "--jobs", "4", "--timeout", "10"});
  }
  static void TearDownTestSuite() {
    exporter_.reset();
    listener_.reset();
    server_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(started_) << "the server or the exporter did not start"; }

  static std::string Url(const std::string& pathAndQuery) {
    return "http://" + exporter_->Address() + pathAndQuery;
  }
  // The URL of a probe of `target`, escaped for a query.
  static std::string ProbeUrl(const std::string& target) {
    return Url("/probe?target=" + PercentEncoded(target));
  }
  // Waits at most 30 s until no probe runs: a check goes on past its answer, and its later
  // connections must not be counted for the next test.
  static void WaitUntilIdle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (SampleValue(Curl(Url("/metrics")).Body, "firebird_exporter_probes_running") == 0.0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "probes still run after 30 s";
  }
  // Fails unless the exporter still answers /metrics.
  static void ExpectStillServing() {
    const HttpResult metrics = Curl(Url("/metrics"));
    EXPECT_EQ(metrics.Status, 200) << metrics.Error << "\n" << exporter_->Output();
    EXPECT_TRUE(exporter_->Running());
  }

  static inline std::unique_ptr<SuiteServer> server_;
  static inline std::unique_ptr<CountingListener> listener_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::unique_ptr<ExporterProcess> exporter_;
  static inline std::string targets_, passwords_, passing_;
  static inline bool started_ = false;
};

TEST_F(ExporterServer, ProbesAListedTargetWithItsPasswordAndNoTargetLabel) {
  const HttpResult up = Curl(ProbeUrl("SYSDBA@" + passing_));
  ASSERT_EQ(up.Status, 200) << up.Error << up.Body;
  EXPECT_EQ(SampleValue(up.Body, UpSeries), 1.0) << up.Body;
  EXPECT_EQ(up.Body.find("target="), std::string::npos) << up.Body;
  EXPECT_EQ(up.Body.find(server_->Password()), std::string::npos) << "the password was shown";

  const HttpResult refused = Curl(ProbeUrl("NOBODY@" + passing_));
  ASSERT_EQ(refused.Status, 200) << refused.Error;
  EXPECT_EQ(SampleValue(refused.Body, UpSeries), 0.0) << refused.Body;
  EXPECT_NE(refused.Body.find("cause=\"" + CauseLabel(CauseId::LoginRejected)), std::string::npos)
      << refused.Body;
  EXPECT_EQ(refused.Body.find("not-the-password"), std::string::npos);
  EXPECT_EQ(server_->UserAttachments(server_->Database(), server_->Password()), 0)
      << "a probe left its attachment open";
}

TEST_F(ExporterServer, ItsAnswersPassPromtoolsCheckOfTheExposition) {
  for (const std::string& url :
       {ProbeUrl("SYSDBA@" + passing_), ProbeUrl("NOBODY@" + passing_), Url("/metrics")}) {
    const HttpResult answer = Curl(url);
    ASSERT_EQ(answer.Status, 200) << url << ": " << answer.Error;
    const ProgramRun lint = RunProgram({PROMTOOL_PROGRAM, "check", "metrics"}, {}, answer.Body,
                                       std::chrono::seconds(30));
    EXPECT_EQ(lint.ExitCode, 0) << url << ":\n" << lint.Output << "\n" << answer.Body;
  }
}

TEST_F(ExporterServer, AnswersByTheScrapeTimeoutWhenTheServerNeverAnswers) {
  // The listener takes the connection and says nothing: the answer comes at the scrape
  // timeout less the margin, with the attach past its time; curl would give up at 4 s.
  const HttpResult answer = Curl(ProbeUrl("SYSDBA@" + listener_->Database()),
                                 {"--max-time", "4", "-H", std::string(ScrapeHeader) + "2.5"});
  ASSERT_EQ(answer.Status, 200) << answer.Error << "\n" << exporter_->Output();
  EXPECT_EQ(SampleValue(answer.Body, UpSeries), 0.0) << answer.Body;
  EXPECT_NE(answer.Body.find("step=\"attach\""), std::string::npos) << answer.Body;
  ExpectStillServing();
}

struct RefusedCase {
  const char* name;
  std::string pathAndQuery;
  std::vector<std::string> curlOptions;
  std::vector<int> statuses;  // any of these
};

TEST_F(ExporterServer, RefusesWhatIsNotAListedTargetWithoutConnecting) {
  WaitUntilIdle();
  const int before = listener_->Connections();
  // The listener's own database under another name, and another user: both unlisted.
  const std::string unlisted = "127.0.0.1/" + std::to_string(listener_->Port()) + ":/other.fdb";
  const RefusedCase cases[] = {
      {"unlisted target", "/probe?target=" + unlisted, {}, {400}},
      {"listed database, unlisted user", "/probe?target=OTHER@" + listener_->Database(), {}, {400}},
      {"bare listed database without its user",
       "/probe?target=" + listener_->Database(),
       {},
       {400}},
      {"no target", "/probe", {}, {400}},
      {"empty target", "/probe?target=", {}, {400}},
      {"target twice", "/probe?target=x&target=SYSDBA@" + listener_->Database(), {}, {400}},
      {"a module", "/probe?module=m&target=SYSDBA@" + listener_->Database(), {}, {400}},
      {"another path", "/probe/x?target=SYSDBA@" + listener_->Database(), {}, {404}},
      {"a POST", "/probe?target=SYSDBA@" + listener_->Database(), {"-X", "POST", "-d", "x"}, {405}},
  };
  for (const RefusedCase& c : cases) {
    const HttpResult result = Curl(Url(c.pathAndQuery), c.curlOptions);
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), result.Status), c.statuses.end())
        << c.name << ": status " << result.Status << " " << result.Error;
    EXPECT_EQ(result.Body.find("/other.fdb"), std::string::npos)
        << c.name << ": the refusal repeats what was asked";
  }
  // Longer than any command line may be: sent by hand.
  const std::string huge = "SYSDBA%40" + listener_->Database() + std::string(1024 * 1024, 'x');
  EXPECT_EQ(ExchangeRaw(exporter_->Address(), ProbeRequest(huge, "5")), 414) << "a target of 1 MiB";
  EXPECT_EQ(listener_->Connections(), before) << "a refused request connected to a database";
  const HttpResult metrics = Curl(Url("/metrics"));
  EXPECT_GE(SampleValue(metrics.Body,
                        "firebird_exporter_requests_refused_total{reason=\"unknown_target\"}"),
            3.0)
      << metrics.Body;
  ExpectStillServing();
}

TEST_F(ExporterServer, CutsOffAClientThatSendsOneByteASecond) {
  WaitUntilIdle();
  const int before = listener_->Connections();
  const int fd = ConnectTo(exporter_->Address());
  ASSERT_GE(fd, 0);
  const std::string request = ProbeRequest("SYSDBA%40" + listener_->Database(), "5");
  std::size_t sent = 0;
  bool cut = false;
  const auto start = std::chrono::steady_clock::now();
  // A few seconds of one byte each; the request is far longer than the exporter waits.
  while (sent < request.size() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    if (send(fd, request.data() + sent, 1, MSG_NOSIGNAL) != 1) {
      cut = true;
      break;
    }
    ++sent;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 1000) > 0) {
      char byte;
      if (recv(fd, &byte, 1, 0) <= 0) {
        cut = true;
        break;
      }
    }
  }
  close(fd);
  EXPECT_TRUE(cut) << "still open after " << sent << " bytes";
  EXPECT_LT(sent, request.size()) << "the whole request got through";
  EXPECT_EQ(listener_->Connections(), before) << "the slow request connected to a database";
  ExpectStillServing();
}

// Raises this process's descriptor limit to its hard limit, for a thousand sockets at once.
void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(ExporterFlood, AThousandRequestsAtOnceGetNoMoreThanTheJobsAndTheQueue) {
  RaiseDescriptorLimit();
  CountingListener listener;
  TemporaryFolder folder;
  WriteFile(folder.Path() + "/targets", listener.Database() + "\tSYSDBA\n");
  ExporterProcess exporter;
  // Two probe threads, so at most 2 + 2 × 8 probes are taken; --no-retry, so that each probe
  // connects as few times as it can.
  ASSERT_TRUE(exporter.Start(
      {"--targets", folder.Path() + "/targets", "--jobs", "2", "--no-retry", "--timeout", "10"}));
  const std::string request = ProbeRequest("SYSDBA%40" + listener.Database(), "3");
  constexpr int Requests = 1000;
  std::vector<pollfd> sockets;
  std::vector<std::string> answers(Requests);
  int unconnected = 0;
  for (int i = 0; i < Requests; ++i) {
    const int fd = ConnectTo(exporter.Address());
    if (fd < 0) {
      ++unconnected;
      continue;
    }
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    sockets.push_back({fd, POLLIN, 0});
  }
  std::vector<int> status(sockets.size(), -1);  // -1 open, 0 closed without an answer
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t open = sockets.size();
  while (open > 0 && std::chrono::steady_clock::now() < until) {
    poll(sockets.data(), sockets.size(), 200);
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (status[i] != -1 || sockets[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t count = recv(sockets[i].fd, buffer, sizeof buffer, 0);
      if (count > 0) {
        answers[i].append(buffer, static_cast<std::size_t>(count));
        continue;
      }
      status[i] = answers[i].rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answers[i].c_str() + 9) : 0;
      close(sockets[i].fd);
      sockets[i].fd = -1;
      --open;
    }
  }
  std::map<int, int> byStatus;
  for (const int s : status) {
    ++byStatus[s];
  }
  std::string seen;
  for (const auto& [s, count] : byStatus) {
    seen += " " + std::to_string(s) + ":" + std::to_string(count);
  }
  std::printf("answers to %d requests (status:count, 0 cut off):%s, %d not connected\n", Requests,
              seen.c_str(), unconnected);
  EXPECT_EQ(open, 0u) << "requests still open after a minute;" << seen;
  EXPECT_LE(byStatus[200], 2 + 2 * 8)
      << "more probes taken than the threads and the queue;" << seen;
  EXPECT_GT(byStatus[503], 0) << seen;
  EXPECT_EQ(byStatus[200] + byStatus[503] + byStatus[0] + unconnected, Requests) << seen;
  // Only the probes that got a thread connected: at most two at a time, each an attach and
  // the diagnosis's own probe of the port; the queued ones were answered at their deadline.
  EXPECT_LE(listener.Connections(), 2 * 3) << seen;
  const HttpResult metrics = Curl("http://" + exporter.Address() + "/metrics");
  EXPECT_EQ(metrics.Status, 200) << metrics.Error;
  EXPECT_GT(SampleValue(metrics.Body, "firebird_exporter_requests_refused_total{reason=\"busy\"}"),
            0.0)
      << metrics.Body;
  EXPECT_EQ(exporter.Stop(), 0) << "SIGTERM ends the exporter with status 0\n" << exporter.Output();
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

TEST(ExporterCommandLine, RefusesWhatWouldServeUnsafelyOrNotAtAll) {
  TemporaryFolder folder;
  const std::string targets = folder.Path() + "/targets";
  WriteFile(targets, "/x.fdb\n/x.fdb\n");
  const std::string one = folder.Path() + "/one";
  WriteFile(one, "/x.fdb\n");
  const std::string web = folder.Path() + "/web.yml";
  WriteFile(web, "basic_auth_users:\n  prometheus: in-clear\n");
  const CommandLineCase cases[] = {
      {"no targets list", {"--listen", "127.0.0.1:0"}, "--listen probes only the targets"},
      {"a DATABASE", {"--listen", "127.0.0.1:0", "--targets", one, "/y.fdb"}, "takes no DATABASE"},
      {"a target twice", {"--listen", "127.0.0.1:0", "--targets", targets}, "twice"},
      {"no port", {"--listen", "127.0.0.1", "--targets", one}, "names no port"},
      {"a password in clear",
       {"--listen", "127.0.0.1:0", "--targets", one, "--web.config.file", web},
       "is no bcrypt hash"},
      {"a web configuration alone", {"--web.config.file", web, "/x.fdb"}, "--listen"},
  };
  for (const CommandLineCase& c : cases) {
    std::vector<std::string> arguments = {IBAPICHECK_PATH};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = RunProgram(arguments, {}, "", std::chrono::seconds(30));
    EXPECT_EQ(run.ExitCode, 1) << c.name << "\n" << run.Output;
    EXPECT_NE(run.Output.find(c.message), std::string::npos) << c.name << "\n" << run.Output;
    EXPECT_EQ(run.Output.find("in-clear"), std::string::npos) << c.name;
  }
}

}  // namespace
