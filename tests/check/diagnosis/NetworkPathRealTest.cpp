// The diagnosis's network probe against the real things: a private Firebird server on 127.0.0.1,
// running and stopped, a listener that speaks HTTP, a closed port, a full accept queue and a
// name that does not resolve.
#include "tests/check/diagnosis/RealDiagnosisHelpers.h"

namespace check::diagnosis {
namespace {

// Starts one private server for the suite and points ProbeNetworkPath at it, at other listeners
// and at targets that give no connection, then checks how far each probe came: name, connect,
// answer and the process behind the port. The fixture's SetUp requires the server even for tests
// that use another port. As the tests share the server, one that pauses it must resume it before
// its first assertion. Several tests also hold the time taken against the deadline given to
// PathTo.
class WithServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/test.fdb");
    password_ = server_->Password();
    database_ = server_->Database();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the test server did not start"; }

  static inline std::unique_ptr<SuiteServer> server_;
  static inline std::string password_;
  static inline std::string database_;
};

class NetworkPath : public WithServer {};

TEST_F(NetworkPath, ARunningServerAnswersAsFirebirdAndIsNamed) {
  const auto started = Clock::now();
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", server_->Port(), milliseconds(5000)));
  const auto took = MillisecondsSince(started);
  ASSERT_TRUE(result.Resolved) << Describe(result);
  // A numeric address stands for itself alone, so exactly one probe is expected and index 0 is the
  // one to read.
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  const AddressProbe& probe = result.Addresses[0];
  EXPECT_EQ(probe.Connect, ConnectOutcome::Connected) << Describe(result);
  ASSERT_EQ(probe.Answer, AnswerOutcome::Answered) << Describe(result);
  ASSERT_TRUE(probe.Look);
  EXPECT_EQ(probe.Look->Kind, AnswerKind::Firebird) << Describe(result);
  // ASSERT here and on the owner, since the lines below read through both.
  ASSERT_TRUE(probe.Listener && probe.Listener->Listening) << Describe(result);
  ASSERT_TRUE(probe.Listener->Owner) << Describe(result);
  // Shows that the owner was found from the port and is this very server, not another Firebird on
  // the machine.
  EXPECT_EQ(probe.Listener->Owner->Pid, server_->Pid());
  EXPECT_EQ(probe.Listener->Owner->Program, "firebird");
  EXPECT_FALSE(probe.Listener->Owner->Stopped);
  std::printf("measured: a running server: %s; %lld ms in all\n", Describe(result).c_str(),
              static_cast<long long>(took));
}

TEST_F(NetworkPath, AStoppedServerTakesTheConnectButAnswersNothingWithinTheTime) {
  // A stopped process still has its listening socket, and the kernel completes the connect for it.
  // The probe therefore gets a connection but no answer.
  server_->Pause();
  const auto started = Clock::now();
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", server_->Port(), milliseconds(1500)));
  const auto took = MillisecondsSince(started);
  // Before the assertions: one that fails returns from the test and would leave the shared server
  // stopped for the tests that follow.
  server_->Resume();
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  const AddressProbe& probe = result.Addresses[0];
  EXPECT_EQ(probe.Connect, ConnectOutcome::Connected) << Describe(result);
  EXPECT_EQ(probe.Answer, AnswerOutcome::Nothing) << Describe(result);
  ASSERT_TRUE(probe.Listener && probe.Listener->Owner) << Describe(result);
  // Still true after Resume, because the result was taken while the server was stopped.
  EXPECT_TRUE(probe.Listener->Owner->Stopped) << Describe(result);
  EXPECT_EQ(probe.Listener->Owner->Pid, server_->Pid());
  // Bounded by the deadline, with a margin for a loaded machine.
  EXPECT_GE(took, 1400);
  EXPECT_LE(took, 1500 + 2000);
  std::printf("measured: a stopped server: %s; %lld ms in all\n", Describe(result).c_str(),
              static_cast<long long>(took));
}

TEST_F(NetworkPath, AWebServerAnswersWithHttp) {
  HttpListener web;
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", web.Port(), milliseconds(3000)));
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  const AddressProbe& probe = result.Addresses[0];
  ASSERT_EQ(probe.Answer, AnswerOutcome::Answered) << Describe(result);
  EXPECT_EQ(probe.Look->Kind, AnswerKind::Http) << Describe(result);
  // The preview is the answer's first line without its line end.
  EXPECT_EQ(probe.Look->Preview, "HTTP/1.1 400 Bad Request");
  ASSERT_TRUE(probe.Listener && probe.Listener->Owner) << Describe(result);
  // The listener runs inside the test program, so the port's owner is this process.
  EXPECT_EQ(probe.Listener->Owner->Pid, getpid());
}

TEST_F(NetworkPath, AClosedPortRefuses) {
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", ClosedPort(), milliseconds(3000)));
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  EXPECT_EQ(result.Addresses[0].Connect, ConnectOutcome::Refused) << Describe(result);
  // NotAsked differs from Nothing: without a connection no question was sent, so silence says
  // nothing about a server.
  EXPECT_EQ(result.Addresses[0].Answer, AnswerOutcome::NotAsked);
  // The look for a listener was made and found none, which is not the same as having no look at
  // all.
  ASSERT_TRUE(result.Addresses[0].Listener);
  EXPECT_FALSE(result.Addresses[0].Listener->Listening);
}

TEST_F(NetworkPath, AFullAcceptQueueMakesTheConnectTimeOut) {
  // With its accept queue full, the kernel drops further connects to a listener that never
  // accepts, as a firewall that drops would.
  int port = 0;
  // Linux queues one connection even for a backlog of 0, so the three connects below more than
  // fill the queue. The call sets port.
  const int listener = ListeningSocket(0, port);
  std::vector<int> waiting;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, since a connect that finds the queue full would otherwise hang the test here.
    // Its result is not needed: a pending connect serves as well.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    waiting.push_back(fd);
  }
  // Lets the kernel finish the handshakes, so that the queue is full before the probe begins.
  std::this_thread::sleep_for(milliseconds(200));
  const auto started = Clock::now();
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", port, milliseconds(1000)));
  const auto took = MillisecondsSince(started);
  // Closed before the assertions, which could return early. Until now the sockets had to stay open
  // to keep the queue full.
  for (int fd : waiting) {
    close(fd);
  }
  close(listener);
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  EXPECT_EQ(result.Addresses[0].Connect, ConnectOutcome::TimedOut) << Describe(result);
  EXPECT_LE(took, 1000 + 2000);
}

TEST_F(NetworkPath, ANameThatDoesNotResolve) {
  const auto started = Clock::now();
  // The invalid domain is reserved and never resolves. The expected result is a resolver's error,
  // kept apart from a lookup that ran out of time.
  const auto result = ProbeNetworkPath(PathTo("nosuchhost.invalid", 3050, milliseconds(5000)));
  const auto took = MillisecondsSince(started);
  EXPECT_FALSE(result.Resolved);
  EXPECT_FALSE(result.ResolveTimedOut);
  EXPECT_TRUE(result.ResolveError) << Describe(result);
  EXPECT_TRUE(result.Addresses.empty());
  EXPECT_LE(took, 5000 + 2000);
  std::printf("measured: %s\n", Describe(result).c_str());
}

}  // namespace
}  // namespace check::diagnosis
