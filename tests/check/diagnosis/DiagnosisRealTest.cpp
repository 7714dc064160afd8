// The diagnosis's fact-gathering parts against the real things: a private Firebird server on
// 127.0.0.1 (running and stopped), a listener that speaks HTTP, a port with nothing on it, a
// name that does not resolve, real database files and a process that holds one, client
// configuration roots, and the codes Firebird's own client library gives in each real case.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/NetworkPath.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/diagnosis/ServerWords.h"
#include "interface/ClientCodes.h"
#include "tests/check/diagnosis/ReportRules.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace check::diagnosis {
namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The Providers that this machine's Firebird 3.0 library uses by default.
const char* const DefaultProviders = ReleaseNamedBy("Firebird 3.0")->Providers;

// The steady clock does not jump when the system's time is set, so the limits that tests put on
// this value hold. The cast drops the fraction: 1499.9 ms counts as 1499.
std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A socket on 127.0.0.1 and a port of the system's choosing, listening with `backlog`.
int ListeningSocket(int backlog, int& port) {
  // The close-on-exec flag keeps the socket out of the programs the tests start. A child that
  // inherited it would keep the port listening after this process closed its own descriptor.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the value-initialized struct, which asks the kernel for a free one.
  // Binding to loopback keeps the listener out of reach of other machines.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The chain stops at the first step that fails, and its order matters: getsockname can give the
  // chosen port only after bind has made the kernel choose one.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A function that returns a value cannot use ASSERT, so the failure is recorded and the caller
    // gets -1 with its port left as it was.
    ADD_FAILURE() << "could not listen on 127.0.0.1";
    return -1;
  }
  // The kernel gives the port in network byte order; callers put it in connection names and need
  // it in host order.
  port = ntohs(address.sin_port);
  return fd;
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  int port = 0;
  // Binding makes the kernel pick a port that is free now, and closing the socket at once leaves
  // it without a listener. The number is not reserved afterwards, so callers use it straight away.
  close(ListeningSocket(1, port));
  return port;
}

// Answers every connection on a port of its own with an HTTP error, as a web server answers a
// request it cannot read, until it goes.
class HttpListener {
 public:
  HttpListener() : fd_(ListeningSocket(8, port_)) {
    // The thread starts in the constructor's body, after the members are initialized, because
    // Serve reads fd_ and stop_ from its first step.
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpListener() {
    // The order is flag, join, close. Serve sees the flag after at most 50 ms when idle, or after
    // about 2 seconds if a client has connected and sent nothing. Closing the descriptor before
    // the join would let its number be reused while the thread still polls it.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;
  int Port() const { return port_; }

 private:
  // Clients are served one after another on this one thread; others wait in the listen queue of 8.
  // The loop has no other exit than stop_, so a failed poll or accept just leads to the next
  // round.
  void Serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      // A plain accept would block with no client and the destructor's join would hang. The 50 ms
      // wait brings the loop back to stop_ about twenty times a second.
      if (poll(&waiting, 1, 50) <= 0) {
        continue;
      }
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      pollfd request{client, POLLIN, 0};
      char bytes[1024];
      // The request is read before the answer goes out: closing a TCP socket with unread input
      // sends a reset, and the client could then lose the answer. A client that sends nothing is
      // still answered, after 2 seconds.
      if (poll(&request, 1, 2000) > 0) {
        [[maybe_unused]] const auto got = recv(client, bytes, sizeof bytes, 0);
      }
      const std::string answer =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // If the client has already gone, MSG_NOSIGNAL turns the broken pipe into an error return.
      // Without it SIGPIPE would end the whole test process.
      [[maybe_unused]] const auto sent = send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  // This must stay declared before fd_. Members are initialized in declaration order, and fd_'s
  // initializer writes the chosen port here; the other way round, the 0 would overwrite it.
  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The deadline is a point in time counted from this call, not from the start of the probe. The
// input is therefore built in the probe's own argument list, so that no time is lost in between.
NetworkPathInput PathTo(const std::string& host, int port, milliseconds time) {
  NetworkPathInput input;
  input.Host = host;
  input.Port = port;
  input.DatabasePath = "/nowhere/x.fdb";
  input.Login = "SYSDBA";
  input.Deadline = Clock::now() + time;
  return input;
}

// Puts a whole probe result on one line, for failure messages and the measured lines. The look and
// the owner are optional and are printed just when present, so it can be called on a result of any
// shape, including one with no addresses.
std::string Describe(const NetworkPathResult& result) {
  std::ostringstream text;
  text << "resolved " << result.Resolved << " in " << result.ResolveMilliseconds << " ms ("
       << result.ResolveError.value_or("") << ")";
  for (const AddressProbe& probe : result.Addresses) {
    text << "; " << probe.Address << ": " << ConnectOutcomeText(probe.Connect) << " in "
         << probe.ConnectMilliseconds << " ms, " << AnswerOutcomeText(probe.Answer) << " in "
         << probe.AnswerMilliseconds << " ms";
    if (probe.Look) {
      text << " " << AnswerKindText(probe.Look->Kind) << " " << probe.Look->OpcodeName
           << probe.Look->Preview;
    }
    if (probe.Listener && probe.Listener->Owner) {
      text << ", owner " << probe.Listener->Owner->Program << " " << probe.Listener->Owner->Pid
           << " state " << probe.Listener->Owner->State;
    }
  }
  return text.str();
}

// One private server for the suites that need one.
class WithServer : public testing::Test {
 protected:
  // The server is started once and shared by the suite's tests, so a test that changes its state,
  // such as pausing it, has to put it back before it returns.
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/test.fdb");
    password_ = server_->Password();
    database_ = server_->Database();
  }
  static void TearDownTestSuite() { server_.reset(); }
  // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests need not check
  // the server themselves before they use its port or process id.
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
  // The size is checked with ASSERT because the next lines index the first address. The host is a
  // numeric address, so it gives one entry and not a list as a name could.
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  const AddressProbe& probe = result.Addresses[0];
  EXPECT_EQ(probe.Connect, ConnectOutcome::Connected) << Describe(result);
  ASSERT_EQ(probe.Answer, AnswerOutcome::Answered) << Describe(result);
  ASSERT_TRUE(probe.Look);
  EXPECT_EQ(probe.Look->Kind, AnswerKind::Firebird) << Describe(result);
  // The listener and its owner are nested optionals, checked from the outside in before they are
  // read. They are found on this machine's side, apart from what the connection itself answered.
  ASSERT_TRUE(probe.Listener && probe.Listener->Listening) << Describe(result);
  ASSERT_TRUE(probe.Listener->Owner) << Describe(result);
  // Comparing the process id with that of the server the fixture started shows that the owner was
  // found from the port, not merely that some Firebird runs on this machine.
  EXPECT_EQ(probe.Listener->Owner->Pid, server_->Pid());
  EXPECT_EQ(probe.Listener->Owner->Program, "firebird");
  EXPECT_FALSE(probe.Listener->Owner->Stopped);
  std::printf("measured: a running server: %s; %lld ms in all\n", Describe(result).c_str(),
              static_cast<long long>(took));
}

TEST_F(NetworkPath, AStoppedServerTakesTheConnectButAnswersNothingWithinTheTime) {
  // The kernel completes the TCP handshake for a listening socket without the process's help. A
  // paused server therefore still accepts the connect, and it is the missing answer that gives it
  // away.
  server_->Pause();
  const auto started = Clock::now();
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", server_->Port(), milliseconds(1500)));
  const auto took = MillisecondsSince(started);
  // The server is resumed before the first assertion. A failed ASSERT returns from the test at
  // once and would leave the shared server paused for the tests that follow.
  server_->Resume();
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  const AddressProbe& probe = result.Addresses[0];
  EXPECT_EQ(probe.Connect, ConnectOutcome::Connected) << Describe(result);
  EXPECT_EQ(probe.Answer, AnswerOutcome::Nothing) << Describe(result);
  ASSERT_TRUE(probe.Listener && probe.Listener->Owner) << Describe(result);
  EXPECT_TRUE(probe.Listener->Owner->Stopped) << Describe(result);
  EXPECT_EQ(probe.Listener->Owner->Pid, server_->Pid());
  // Bounded by the deadline, with a margin for a loaded machine.
  EXPECT_GE(took, 1400);
  // The lower bound shows that the probe really waited for an answer and did not give up early;
  // the upper one is 3500 ms in all.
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
  // The preview is the answer's first line without its line ending: the headers that HttpListener
  // sends after it are left out.
  EXPECT_EQ(probe.Look->Preview, "HTTP/1.1 400 Bad Request");
  ASSERT_TRUE(probe.Listener && probe.Listener->Owner) << Describe(result);
  // The listener is a thread of this test, so the owner of the port is the test process itself.
  EXPECT_EQ(probe.Listener->Owner->Pid, getpid());
}

TEST_F(NetworkPath, AClosedPortRefuses) {
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", ClosedPort(), milliseconds(3000)));
  ASSERT_EQ(result.Addresses.size(), 1u) << Describe(result);
  EXPECT_EQ(result.Addresses[0].Connect, ConnectOutcome::Refused) << Describe(result);
  // With the connect refused there is no connection to send a question on, which is a different
  // outcome from a question that got no answer.
  EXPECT_EQ(result.Addresses[0].Answer, AnswerOutcome::NotAsked);
  // The listener facts are present but say that nothing listens. That is distinct from an empty
  // optional, which would hold no finding about the port.
  ASSERT_TRUE(result.Addresses[0].Listener);
  EXPECT_FALSE(result.Addresses[0].Listener->Listening);
}

TEST_F(NetworkPath, AFullAcceptQueueMakesTheConnectTimeOut) {
  // With its accept queue full, the kernel drops further connects to a listener that never
  // accepts, as a firewall that drops would.
  int port = 0;
  // On Linux a backlog of 0 still lets one finished connection wait. The first of the three
  // connects below takes that place, and the other two make sure that the queue is full when the
  // probe comes.
  const int listener = ListeningSocket(0, port);
  std::vector<int> waiting;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  for (int i = 0; i < 3; ++i) {
    // The sockets are non-blocking so that connect returns at once. A blocking connect to the full
    // queue would hang here while the kernel repeats its request.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    waiting.push_back(fd);
  }
  // This gives the handshakes time to finish. If the probe started earlier, it could take the free
  // place itself and connect.
  std::this_thread::sleep_for(milliseconds(200));
  const auto started = Clock::now();
  const auto result = ProbeNetworkPath(PathTo("127.0.0.1", port, milliseconds(1000)));
  const auto took = MillisecondsSince(started);
  // The waiting sockets stay open until the probe is over, because they are what fills the queue,
  // and are closed before the assertions so that a failure does not leave them behind.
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
  // The top-level domain .invalid is reserved and does not resolve, so the outcome does not depend
  // on the network's names.
  const auto result = ProbeNetworkPath(PathTo("nosuchhost.invalid", 3050, milliseconds(5000)));
  const auto took = MillisecondsSince(started);
  EXPECT_FALSE(result.Resolved);
  // A lookup that fails and one that runs out of time are told apart: here the resolver gives an
  // error within the 5 seconds, and no address is tried.
  EXPECT_FALSE(result.ResolveTimedOut);
  EXPECT_TRUE(result.ResolveError) << Describe(result);
  EXPECT_TRUE(result.Addresses.empty());
  EXPECT_LE(took, 5000 + 2000);
  std::printf("measured: %s\n", Describe(result).c_str());
}

// The codes of one attach through Firebird's own library, in a process of its own.
struct AttachOutcome {
  // The defaults describe a failed attach with no codes, which is what remains if the program
  // prints nothing.
  bool Passed = false;
  std::int64_t Milliseconds = 0;
  std::vector<std::int64_t> Codes;
  std::vector<std::string> Messages;
  std::string Output;
};

// The helper's first output line holds a verdict, the milliseconds and the codes; lines starting
// with "message " follow. A first line "failed 12 5 7" gives Passed false, 12 ms and the codes 5
// and 7. The configs are passed on as further arguments after the user, which is how a retry gives
// its changed settings.
AttachOutcome Attach(const std::string& name, const std::string& user,
                     std::map<std::string, std::string> environment,
                     const std::vector<std::string>& configs = {}) {
  std::vector<std::string> arguments = {ATTACH_CODES_PROGRAM, name, user};
  arguments.insert(arguments.end(), configs.begin(), configs.end());
  // The limit of 60 seconds is for the whole process, so an attach that hangs cannot hang the test
  // run.
  const ProgramRun run = RunProgram(arguments, environment, "", std::chrono::seconds(60));
  AttachOutcome outcome;
  outcome.Output = run.Output;
  std::istringstream words(run.Output);
  std::string verdict;
  words >> verdict >> outcome.Milliseconds;
  outcome.Passed = verdict == "passed";
  std::string line;
  // Taking the rest of the first line into a stream of its own keeps the code loop from reading on
  // into the message lines.
  std::getline(words, line);
  std::istringstream codes(line);
  // The loop ends at the first word that is not a number or at the end of the line. A passed
  // attach with nothing after its time leaves the list empty.
  for (std::int64_t code = 0; codes >> code;) {
    outcome.Codes.push_back(code);
  }
  while (std::getline(words, line)) {
    // This is a prefix test, since rfind from position 0 can match nowhere else. The prefix is 8
    // characters long, so substr(8) leaves just the message. Other lines are skipped here but
    // remain in Output.
    if (line.rfind("message ", 0) == 0) {
      outcome.Messages.push_back(line.substr(8));
    }
  }
  return outcome;
}

// The order of the causes is kept, because tests expect the main cause at index 0.
std::vector<std::string> Keys(const std::vector<NamedCause>& causes) {
  std::vector<std::string> keys;
  for (const NamedCause& cause : causes) {
    keys.push_back(DescribeCause(cause.Id).Key);
  }
  return keys;
}

void CopyBytes(const std::string& from, const std::string& to, std::size_t count) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> bytes(count);
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  // The number of bytes actually read is written, not the number asked for, so a count beyond the
  // end of the file copies the file as it is. The temporary stream is closed at the end of the
  // statement, so the copy is complete on return.
  std::ofstream(to, std::ios::binary).write(bytes.data(), in.gcount());
}

// A new embedded database made by isql-fb, in a folder of the suite's own.
class LocalFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the database and the lock folder are both inside it. With a
    // lock folder of its own, this embedded engine does not share lock files with a Firebird
    // installed on the machine.
    folder_ = std::make_unique<TemporaryFolder>();
    database_ = folder_->Path() + "/real.fdb";
    const ProgramRun run = RunProgram(
        {ISQL_PROGRAM, "-q", "-bail"}, {{"FIREBIRD_LOCK", folder_->Path() + "/lock"}},
        "CREATE DATABASE '" + database_ + "' USER 'SYSDBA';\n", std::chrono::seconds(60));
    // With -bail, isql stops at the first error and says so in its exit code. The result is kept
    // for SetUp, which then fails each test of the suite rather than letting it examine a file
    // that is not there.
    made_ = run.ExitCode == 0;
    if (!made_) {
      ADD_FAILURE() << "isql-fb could not create the database: " << run.Output;
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }
  void SetUp() override { ASSERT_TRUE(made_); }

  // The uid names the user whose rights are worked out, which need not be the user running the
  // test. The default of 0 asks for root's.
  static DatabaseFileFacts Examine(const std::string& path, unsigned uid = 0) {
    return ExamineDatabaseFile({path, uid});
  }

  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::string database_;
  static inline bool made_ = false;
};

TEST_F(LocalFiles, ARealDatabaseReadsAsOneOfThisEngine) {
  const auto facts = Examine(database_);
  ASSERT_TRUE(facts.Header);
  EXPECT_EQ(facts.Header->PageSize, 8192);
  // The high bit, 0x8000, marks Firebird's own structure and the low bits hold the major version:
  // 0x800C is 0x8000 plus 12. The decoded number is checked on the next line.
  EXPECT_EQ(facts.Header->OdsWord, 0x800C);
  EXPECT_EQ(facts.Header->OdsMajor, 12);
  EXPECT_EQ(facts.Header->OdsMinor, 0);
  ASSERT_TRUE(facts.Header->PagesInUse);
  EXPECT_FALSE(facts.Truncated);
  EXPECT_FALSE(facts.NotADatabase);
  EXPECT_FALSE(facts.OdsUnsupported);
  EXPECT_EQ(facts.WrittenBy.value_or(""), "Firebird 3.0");
  EXPECT_EQ(facts.File.Size % 8192, 0u);
  // The needed size comes from the pages in use. The file may be larger, because pages can be
  // allocated ahead of use, so the two are not compared for equality.
  EXPECT_LE(*facts.NeededSize, facts.File.Size);
  EXPECT_TRUE(facts.Opener.Read && facts.Opener.Write);
  std::printf("measured: a new database: %llu bytes, page size %d, %u pages in use\n",
              facts.File.Size, facts.Header->PageSize, *facts.Header->PagesInUse);
}

TEST_F(LocalFiles, CopiesCutShortAreTruncated) {
  const std::string firstBytes = folder_->Path() + "/first4096.fdb";
  // This copies half of the first page. The header fields lie near its start and are still
  // readable, but the count of pages in use is on the second page and is gone. The needed size
  // then falls back to one page, 8192 bytes.
  CopyBytes(database_, firstBytes, 4096);
  const auto short4096 = Examine(firstBytes);
  ASSERT_TRUE(short4096.Header);
  EXPECT_TRUE(short4096.Truncated);
  EXPECT_EQ(short4096.NeededSize.value_or(0), 8192u);

  // Cut at a page boundary: whole pages, but fewer than the pages in use.
  const auto whole = Examine(database_);
  const std::size_t pages = *whole.Header->PagesInUse;
  const std::string cut = folder_->Path() + "/cut.fdb";
  // With 200 pages in use this copies 199 * 8192 = 1630208 bytes, a whole number of pages, so a
  // test of the remainder alone would not notice the cut. The copy of 200 pages below is the
  // smallest that counts as complete.
  CopyBytes(database_, cut, (pages - 1) * 8192);
  EXPECT_TRUE(Examine(cut).Truncated);
  const std::string enough = folder_->Path() + "/enough.fdb";
  CopyBytes(database_, enough, pages * 8192);
  EXPECT_FALSE(Examine(enough).Truncated);
}

TEST_F(LocalFiles, ATextFileIsNoDatabase) {
  const std::string text = folder_->Path() + "/notes.txt";
  // The text is far shorter than a database page, and the outcome still has to be "not a database"
  // rather than a database cut short.
  WriteFile(text, "These are notes, not a database.\n");
  const auto facts = Examine(text);
  EXPECT_TRUE(facts.File.Exists);
  EXPECT_TRUE(facts.NotADatabase);
  EXPECT_FALSE(facts.Header);
}

TEST_F(LocalFiles, AnOlderStructureNamesTheVersionThatWroteIt) {
  const std::string old = folder_->Path() + "/old.fdb";
  std::filesystem::copy_file(database_, old);
  {
    // Opening for both input and output keeps the rest of the file; output alone would empty it.
    // The block closes the stream, so the two bytes are on disk before the file is examined.
    std::fstream file(old, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 18 holds the structure word, low byte first: 0x0B then 0x80 is 0x800B, major version
    // 11. The minor version stays 0 from the original, and 11.0 is the structure of Firebird 2.0.
    file.seekp(18);
    file.put(static_cast<char>(0x0B)).put(static_cast<char>(0x80));
  }
  const auto facts = Examine(old);
  ASSERT_TRUE(facts.Header);
  EXPECT_EQ(facts.Header->OdsMajor, 11);
  EXPECT_TRUE(facts.OdsUnsupported);
  EXPECT_EQ(facts.WrittenBy.value_or(""), "Firebird 2.0");
}

TEST_F(LocalFiles, AMissingFileAndAnotherUsersRights) {
  const auto missing = Examine(folder_->Path() + "/none.fdb");
  EXPECT_FALSE(missing.File.Exists);
  // The temporary folder is this user's alone (mode 0700): nobody may not search it.
  if (CurrentUserId() == 0) {
    // Mode 0700 is set explicitly so that the outcome does not depend on how the folder was made.
    // Uid 65534 is nobody on Debian and similar systems, and its name is looked up and checked
    // below.
    std::filesystem::permissions(folder_->Path(), std::filesystem::perms::owner_all);
    const auto other = Examine(database_, 65534);
    EXPECT_FALSE(other.Opener.FoldersSearchable);
    // The first closed folder is the one nearest the root of the file system that the user may not
    // pass. The folders above the temporary one are open, so it is this one and not the database
    // file that stops nobody.
    EXPECT_EQ(other.Opener.FirstClosedFolder.value_or(""), folder_->Path());
    EXPECT_EQ(other.OpenerName, "nobody");
  }
}

TEST_F(LocalFiles, AProcessHoldingTheDatabaseIsNamed) {
  // isql-fb attaches embedded and waits for its input, which this end holds open.
  const std::string lock = folder_->Path() + "/lock";
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], 0);
    // The child must close its copy of the writing end. Otherwise it would hold its own input
    // open, isql-fb would not see the end of input when the parent closes its side, and the
    // waitpid below would wait for good.
    close(input[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("FIREBIRD_LOCK", lock.c_str(), 1);
    execl(ISQL_PROGRAM, ISQL_PROGRAM, "-q", "-user", "SYSDBA", database_.c_str(), nullptr);
    // This is reached if execl fails. _exit leaves without running the exit handlers and buffers
    // copied from the test process, which would otherwise act a second time.
    _exit(127);
  }
  close(input[0]);
  std::vector<FileLockHolder> holders;
  // The child needs a moment to start and attach, so the file is examined up to 100 times at
  // intervals of 50 ms, about 5 seconds of waiting. The loop ends as soon as a holder is seen.
  for (int i = 0; i < 100 && holders.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    holders = ExamineDatabaseFile({database_, 0}).Holders;
  }
  // The engine in another process refuses this one.
  const AttachOutcome second = Attach(database_, "SYSDBA", {{"FIREBIRD_LOCK", lock}});
  // Closing the writing end gives isql-fb the end of its input, and it exits. This has to come
  // after the second attach, which needs the database still held, and before the assertions, so
  // that a failure leaves no child running.
  close(input[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_FALSE(holders.empty()) << "no lock on the database was seen in /proc/locks";
  bool named = false;
  for (const FileLockHolder& holder : holders) {
    // The file may carry more than one lock, so one holder that matches both the child's process
    // id and the program's name is enough.
    named = named || (holder.Process.Pid == child && holder.Process.Program == "isql-fb");
  }
  EXPECT_TRUE(named) << "holder " << holders[0].Process.Pid << " " << holders[0].Process.Program
                     << " " << holders[0].Kind << ", isql-fb is " << child;
  std::printf(
      "measured: isql-fb holding the database shows in /proc/locks as %s; a second "
      "process gets %s\n",
      holders[0].Kind.c_str(), second.Output.c_str());

  DiagnosisFacts facts;
  facts.Codes = second.Codes;
  facts.Name = ReadConnectionName({database_, false});
  facts.File = ExamineDatabaseFile({database_, 0});
  // By now isql-fb has ended, and the examination on the line above no longer sees it. The holders
  // found while it ran are put back, so that the facts describe the moment of the refused attach.
  facts.File->Holders = holders;
  const auto causes = Keys(NameCauses(facts));
  ASSERT_FALSE(causes.empty()) << second.Output;
  EXPECT_EQ(causes[0], "database_in_use") << testing::PrintToString(causes);
}

class ClientConfiguration : public testing::Test {};

TEST_F(ClientConfiguration, AFirebirdRootsFileGivesTheSettingsInEffect) {
  TemporaryFolder root;
  WriteFile(root.Path() + "/firebird.conf",
            "# the client's own\nAuthClient = Legacy_Auth\nWireCrypt = Disabled\n");
  ClientSettingsInput input;
  input.FirebirdVariable = root.Path();
  input.FirebirdLockVariable = root.Path() + "/lock";
  input.IscUser = "ANN";
  input.IscPasswordSet = true;
  input.LockFolderParent = "/tmp";
  input.Uid = CurrentUserId();
  input.LibraryPath = FIREBIRD_CLIENT_LIBRARY;  // whose release gives the defaults
  const auto settings = GatherClientSettings(input);
  // Both the variable and a library path are given, and the variable decides the root. The library
  // path serves here for the release's defaults alone.
  EXPECT_EQ(settings.Source, RootSource::FirebirdVariable);
  EXPECT_EQ(settings.ConfigFile, root.Path() + "/firebird.conf");
  EXPECT_TRUE(settings.ConfigFileExists);
  EXPECT_EQ(settings.AuthClient.Value, "Legacy_Auth");
  EXPECT_TRUE(settings.AuthClient.FromFile);
  EXPECT_EQ(settings.AuthClient.Line, 2);
  EXPECT_EQ(settings.WireCrypt.Value, "Disabled");
  // The file does not set Providers, so the value is the release's default and is marked as not
  // coming from the file. Each setting carries this mark by itself, since one file can set some
  // and leave out others.
  EXPECT_EQ(settings.Providers.Value, DefaultProviders);
  EXPECT_FALSE(settings.Providers.FromFile);
  // A lock folder not made yet, in a folder this user may write: the library makes it.
  EXPECT_FALSE(settings.LockFolder.Facts.Exists);
  EXPECT_TRUE(settings.LockFolder.Usable);
  EXPECT_EQ(settings.IscUser.value_or(""), "ANN");
  EXPECT_TRUE(settings.IscPasswordSet);
}

TEST_F(ClientConfiguration, WithoutFirebirdTheLibrarysOwnRootIsFound) {
  ClientSettingsInput input;
  input.LibraryPath = FIREBIRD_CLIENT_LIBRARY;
  input.LockFolderParent = "/tmp";
  const auto settings = GatherClientSettings(input);
  // Measured with strace: Debian's libfbclient opens
  // /usr/lib/<arch>/firebird/3.0/firebird.conf, a link to /etc/firebird/3.0/firebird.conf.
  ASSERT_TRUE(settings.Root) << settings.HowFound;
  EXPECT_EQ(settings.Source, RootSource::PackageLayout) << settings.HowFound;
  // Just the last two folder names are compared, because the path above them contains the
  // machine's architecture and differs between machines.
  EXPECT_EQ(std::filesystem::path(*settings.Root).filename(), "3.0");
  EXPECT_EQ(std::filesystem::path(*settings.Root).parent_path().filename(), "firebird");
  EXPECT_TRUE(settings.ConfigFileExists);
  EXPECT_EQ(settings.AuthClient.Value, DefaultAuthClient);
  EXPECT_EQ(settings.WireCrypt.Value, DefaultWireCrypt);
  std::printf("measured: %s\n", settings.HowFound.c_str());
}

TEST_F(ClientConfiguration, ALockFolderNobodyMayNotWrite) {
  if (CurrentUserId() != 0) {
    GTEST_SKIP() << "needs root to ask for another user's rights on root's folder";
  }
  TemporaryFolder parent;
  const std::string lock = parent.Path() + "/lock";
  std::filesystem::create_directory(lock);
  // The parent lets other users pass through, so that what refuses nobody is the lock folder's own
  // mode. Without this the test would get the same answer for the wrong reason.
  std::filesystem::permissions(
      parent.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::permissions(lock, std::filesystem::perms::owner_all);
  ClientSettingsInput input;
  input.FirebirdLockVariable = lock;
  input.LockFolderParent = "/tmp";
  input.Uid = 65534;
  const auto forNobody = GatherClientSettings(input);
  EXPECT_TRUE(forNobody.LockFolder.FromVariable);
  EXPECT_TRUE(forNobody.LockFolder.Facts.IsFolder);
  EXPECT_EQ(forNobody.LockFolder.Facts.Mode, 0700u);
  EXPECT_FALSE(forNobody.LockFolder.Usable);
  // The same folder is asked about again for root, whom mode 0700 does not stop. This shows that
  // the answer depends on the user asked about and not on the folder alone.
  input.Uid = 0;
  EXPECT_TRUE(GatherClientSettings(input).LockFolder.Usable);
}

TEST_F(ClientConfiguration, ThePasswordFromTheEnvironmentIsOnlySeenAsSet) {
  // The password is freshly made, so finding it in one of the gathered texts below could not be a
  // coincidence.
  const std::string secret = "pw-" + NewPassword();
  setenv("ISC_PASSWORD", secret.c_str(), 1);
  const auto input = ReadSettingsEnvironment();
  // The variable is removed as soon as the environment has been read, so the programs that later
  // tests start do not inherit it and log in with it.
  unsetenv("ISC_PASSWORD");
  EXPECT_TRUE(input.IscPasswordSet);
  const auto settings = GatherClientSettings(input);
  EXPECT_TRUE(settings.IscPasswordSet);
  for (const std::string& text : {settings.HowFound, settings.IscUser.value_or(""),
                                  settings.ConfigFile, settings.LockFolder.Path}) {
    EXPECT_EQ(text.find(secret), std::string::npos);
  }
}

// The real cases: each attach is made by Firebird's own library with the client settings of a
// root of its own; the facts are gathered as the diagnosis will gather them, and the causes
// named from the real codes.
class RealFailures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    // The three servers share one password, which lets Client prepare an environment that fits
    // whichever of them a test connects to.
    password_ = NewPassword();
    plain_ = std::make_unique<FirebirdServer>();
    legacy_ = std::make_unique<FirebirdServer>();
    mixed_ = std::make_unique<FirebirdServer>();
    std::filesystem::create_directories(folder_->Path() + "/plain");
    std::filesystem::create_directories(folder_->Path() + "/legacy");
    std::filesystem::create_directories(folder_->Path() + "/mixed");
    // The servers start one after another, and the first failure skips the rest. The plain one
    // keeps its default settings, the second takes Legacy_Auth alone and requires encryption, and
    // the third takes both plugins.
    started_ =
        plain_->Start(folder_->Path() + "/plain", password_,
                      folder_->Path() + "/plain/data/db.fdb") &&
        legacy_->Start(folder_->Path() + "/legacy", password_,
                       folder_->Path() + "/legacy/data/db.fdb",
                       {"AuthServer = Legacy_Auth\nUserManager = Legacy_UserManager, Srp\n"
                        "WireCrypt = Required\n",
                        true}) &&
        // Takes Legacy_Auth logins (SYSDBA is defined for it alone), and does not
        // require encryption.
        mixed_->Start(folder_->Path() + "/mixed", password_, folder_->Path() + "/mixed/data/db.fdb",
                      {"AuthServer = Srp, Legacy_Auth\n"
                       "UserManager = Legacy_UserManager, Srp\nWireCrypt = Enabled\n",
                       true});
  }
  static void TearDownTestSuite() {
    // The servers go before the folder, because their roots and databases are inside it.
    plain_.reset();
    legacy_.reset();
    mixed_.reset();
    folder_.reset();
  }
  void SetUp() override { ASSERT_TRUE(started_) << "the test servers did not start"; }

  // A client root whose firebird.conf holds `settings`, and the environment that uses it.
  static std::map<std::string, std::string> Client(const std::string& name,
                                                   const std::string& settings) {
    // The root is named after the client, so two clients with different names do not overwrite
    // each other's firebird.conf. Calling again with the same name replaces the settings in place.
    const std::string root = folder_->Path() + "/client-" + name;
    std::filesystem::create_directories(root);
    std::error_code ignored;
    // With FIREBIRD set, the library looks for its character set modules under this root, so the
    // real folder is linked in. The error is dropped because the link already exists when a name
    // is used again, as the bridge test does in its loop.
    std::filesystem::create_directory_symlink(FIREBIRD_INTL_FOLDER, root + "/intl", ignored);
    WriteFile(root + "/firebird.conf", settings);
    // The clients share one lock folder. Diagnose and the gfix run in RealCases name the same one,
    // so embedded engines that open the same file meet in it.
    return {{"FIREBIRD", root},
            {"FIREBIRD_LOCK", folder_->Path() + "/client-lock"},
            {"DIAGNOSIS_TEST_PASSWORD", password_}};
  }

  static std::string Remote(const FirebirdServer& server, const std::string& path) {
    return "127.0.0.1/" + std::to_string(server.Port()) + ":" + path;
  }

  // Gathers the facts for `name` after `outcome` as the diagnosis will, with the retries the
  // planner asks for made with the same client, and names the causes.
  static std::vector<std::string> Diagnose(const std::string& name, const std::string& user,
                                           const AttachOutcome& outcome,
                                           const std::map<std::string, std::string>& client,
                                           std::vector<std::string>* retried = nullptr) {
    DiagnosisFacts facts;
    facts.Codes = outcome.Codes;
    facts.SystemErrorSaid = ReadSystemError(outcome.Messages);
    facts.AttachMilliseconds = outcome.Milliseconds;
    facts.User = user;
    facts.Name = ReadConnectionName({name, false});
    ClientSettingsInput input;
    // The settings must be read from the root that the failed attach used, or the diagnosis would
    // judge another client's configuration.
    if (client.count("FIREBIRD") != 0) {
      input.FirebirdVariable = client.at("FIREBIRD");
    }
    input.LibraryPath = FIREBIRD_CLIENT_LIBRARY;
    input.FirebirdLockVariable = folder_->Path() + "/client-lock";
    input.LockFolderParent = "/tmp";
    facts.Settings = GatherClientSettings(input);
    // A service name stands where a port number could. If the lookup gives no port there is
    // nothing to connect to, and the network probe below is left out.
    if (facts.Name->Service) {
      facts.ServiceUnresolved = !LookUpService(*facts.Name->Service).Port;
    }
    if (facts.Name->Route == RouteKind::Remote && !facts.ServiceUnresolved) {
      NetworkPathInput path;
      path.Host = facts.Name->Host;
      path.Port = facts.Name->Port;
      path.DatabasePath = facts.Name->Path;
      path.Login = user;
      // The probe gets 1500 ms at most. The test with a paused server counts on this when it
      // limits the whole diagnosis.
      path.Deadline = Clock::now() + milliseconds(1500);
      facts.Network = ProbeNetworkPath(path);
    }
    // The file is examined just where this process can expect to see the same file as the engine:
    // an embedded attach or a server on the loopback address. For another host, the same path here
    // would say nothing about the server's file.
    if (facts.Name->Route == RouteKind::Embedded || facts.Name->LoopbackHost) {
      facts.File = ExamineDatabaseFile({facts.Name->Path, 0});
    }
    // The planner works from the settings found in effect, defaults included, so it can tell what
    // the client lacks even when firebird.conf is empty.
    RetrySettings settings{facts.Settings->AuthClient.Value, facts.Settings->WireCrypt.Value,
                           facts.Settings->Providers.Value, facts.Settings->ConfigFile};
    const auto attempts = PlanRetries(outcome.Codes, settings, facts.Name->Route);
    std::vector<RetryOutcome> outcomes;
    for (const RetryAttempt& attempt : attempts) {
      // The retry repeats the same name, user and environment and adds just the planned
      // configuration. A different outcome can then be put down to that one change.
      const AttachOutcome again = Attach(name, user, client, {attempt.Config});
      if (retried != nullptr) {
        retried->push_back(attempt.Config + " -> " + again.Output);
      }
      outcomes.push_back({again.Passed, again.Codes, again.Milliseconds});
      // The loop stops once an outcome settles the question, so there may be fewer outcomes than
      // attempts. They are matched by position: the outcome at index i belongs to the attempt at
      // index i.
      if (EndsRetries(outcome.Codes, outcomes.back())) {
        break;
      }
    }
    if (auto finding = ReadRetries(outcome.Codes, attempts, outcomes, settings)) {
      facts.Retry = *finding;
    }
    return Keys(NameCauses(facts));
  }

  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::unique_ptr<FirebirdServer> plain_;
  static inline std::unique_ptr<FirebirdServer> legacy_;
  static inline std::unique_ptr<FirebirdServer> mixed_;
  static inline std::string password_;
  static inline bool started_ = false;
};

struct RealCase {
  const char* What;
  std::string Name;
  std::string User;
  std::string ClientSettings;  // the client root's firebird.conf
  // This replaces the password in the client's environment when the case runs, since the name and
  // the settings of such a case are those of a good login.
  bool WrongPassword;
  std::vector<std::int64_t> Codes;  // the library's codes, as measured
  std::vector<const char*> Causes;  // the first causes, in order
  std::size_t MostRetries;          // attaches the diagnosis added
};

// The real failures, each with the codes Firebird's library gives and the causes it must
// name; the files they open are made in the suite's folder, the web server is `web`.
std::vector<RealCase> RealCases(const std::string& folder, const FirebirdServer& plain,
                                const FirebirdServer& legacy, const HttpListener& web) {
  // The fixture's function of the same name is a protected member and cannot be called from this
  // free function.
  const auto Remote = [](const FirebirdServer& server, const std::string& path) {
    return "127.0.0.1/" + std::to_string(server.Port()) + ":" + path;
  };
  const std::string plainDb = folder + "/plain/data/db.fdb";
  const std::string legacyDb = folder + "/legacy/data/db.fdb";
  const std::string text = folder + "/notes.txt";
  // The word and its newline make 6 bytes, less than a page. The second text, 64 KiB long, is
  // large enough for the engine to read a whole page and judge it, which gives a different code
  // for the same cause.
  WriteFile(text, "notes\n");
  const std::string bigText = folder + "/long-notes.txt";
  WriteFile(bigText, std::string(64 * 1024, 'n'));
  const std::string firstBytes = folder + "/first4096.fdb";
  CopyBytes(plainDb, firstBytes, 4096);
  const std::string old = folder + "/old.fdb";
  // Two tests call this function with the same folder, so the copies exist the second time.
  // Without the overwrite option copy_file would throw.
  std::filesystem::copy_file(plainDb, old, std::filesystem::copy_options::overwrite_existing);
  {
    std::fstream file(old, std::ios::in | std::ios::out | std::ios::binary);
    // The two bytes turn the structure word into 0x800B, version 11, which the engine refuses with
    // isc_wrong_ods.
    file.seekp(18);
    file.put(static_cast<char>(0x0B)).put(static_cast<char>(0x80));
  }
  const std::string shut = folder + "/shut.fdb";
  // The copy is made anew on each call, so gfix finds a database that is online and not the one
  // already shut down by the earlier call. The plain server's own database stays usable.
  std::filesystem::copy_file(plainDb, shut, std::filesystem::copy_options::overwrite_existing);
  const ProgramRun shutdown =
      RunProgram({GFIX_PROGRAM, "-user", "SYSDBA", "-shut", "full", "-force", "0", shut},
                 {{"FIREBIRD_LOCK", folder + "/client-lock"}}, "", std::chrono::seconds(60));
  // The function returns a value, so this cannot be an ASSERT. If gfix fails, the cases still run
  // and the shutdown case shows the consequence.
  EXPECT_EQ(shutdown.ExitCode, 0) << "gfix -shut: " << shutdown.Output;
  const std::string port = std::to_string(plain.Port());
  return {
      {"a wrong password",
       Remote(plain, plainDb),
       "SYSDBA",
       "",
       true,
       {client_codes::isc_login},
       {"login_rejected"},
       0},
      {"a Legacy_Auth client on an Srp server",
       Remote(plain, plainDb),
       "SYSDBA",
       "AuthClient = Legacy_Auth\n",
       false,
       {client_codes::isc_login_error},
       {"auth_plugin_mismatch"},
       1},
      {"a client that disables encryption on a server that requires it",
       Remote(plain, plainDb),
       "SYSDBA",
       "WireCrypt = Disabled\n",
       false,
       {client_codes::isc_wirecrypt_incompatible},
       {"wire_crypt_mismatch"},
       1},
      {"a Legacy_Auth-only server that requires encryption",
       Remote(legacy, legacyDb),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_miss_wirecrypt},
       {"legacy_auth_without_encryption"},
       1},
      {"host:PORT:path",
       "127.0.0.1:" + port + ":" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_connect_err},
       {"port_syntax", "no_listener"},
       0},
      {"a web server on the port",
       Remote(plain, plainDb).replace(10, port.size(), std::to_string(web.Port())),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_connect_reject},
       {"not_firebird"},
       0},
      {"nothing on the port",
       "127.0.0.1/" + std::to_string(ClosedPort()) + ":" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_connect_err},
       {"no_listener"},
       0},
      {"a host that does not resolve",
       "nosuchhost.invalid:/x.fdb",
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_lookup_err,
        client_codes::isc_host_unknown},
       {"host_unknown"},
       0},
      {"an undefined alias",
       Remote(plain, "nosuchalias"),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       {"alias_unknown"},
       0},
      {"a file missing on a loopback server",
       Remote(plain, folder + "/none.fdb"),
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       {"database_missing"},
       0},
      {"a missing local file",
       folder + "/none.fdb",
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_io_open_err},
       {"database_missing"},
       0},
      // Measured: shorter than a page, a file gets the codes of a cut database.
      {"a text file of 6 bytes",
       text,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_random},
       {"not_a_database"},
       0},
      {"a text file of 64 KiB",
       bigText,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_bad_db_format},
       {"not_a_database"},
       0},
      {"the first 4096 bytes of a database",
       firstBytes,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_io_error, client_codes::isc_random, client_codes::isc_bug_check},
       {"truncated_database"},
       0},
      {"a structure of Firebird 2.0",
       old,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_wrong_ods},
       {"ods_unsupported"},
       0},
      {"a service name that this machine's services list does not hold",
       "127.0.0.1/no-such-service-ibapi:" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_lookup_err,
        client_codes::isc_host_unknown},
       {"service_unknown"},
       0},
      {"a port number out of range",
       "127.0.0.1/70000:" + plainDb,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_network_error, client_codes::isc_net_connect_err},
       {"service_unknown"},
       0},
      {"a database shut down with gfix -shut full",
       shut,
       "SYSDBA",
       "",
       false,
       {client_codes::isc_shutdown},
       {"database_shutdown"},
       0},
      {"a local path with Providers = Remote",
       plainDb,
       "SYSDBA",
       "Providers = Remote\n",
       false,
       {client_codes::isc_unavailable},
       {"provider_missing"},
       1},
  };
}

TEST_F(RealFailures, EachRealFailureNamesItsCause) {
  HttpListener web;
  const std::vector<RealCase> cases = RealCases(folder_->Path(), *plain_, *legacy_, web);
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The distance from the first element is the case's index, so each case gets a client root of
    // its own and no settings carry over from the one before.
    auto client = Client(std::to_string(&c - cases.data()), c.ClientSettings);
    if (c.WrongPassword) {
      client["DIAGNOSIS_TEST_PASSWORD"] = "wrong-" + password_;
    }
    const AttachOutcome outcome = Attach(c.Name, c.User, client);
    // A passed attach has nothing to diagnose, so the test ends here instead of comparing causes.
    ASSERT_FALSE(outcome.Passed) << c.Name;
    EXPECT_EQ(outcome.Codes, c.Codes) << outcome.Output;
    std::vector<std::string> retried;
    const auto causes = Diagnose(c.Name, c.User, outcome, client, &retried);
    std::printf("measured: %s: %s -> %s; retries: %s\n", c.What, outcome.Output.c_str(),
                testing::PrintToString(causes).c_str(), testing::PrintToString(retried).c_str());
    // The size is checked first because the loop indexes causes. Just the leading causes are
    // compared: a case may name more after those it lists, but not in front of them.
    ASSERT_GE(causes.size(), c.Causes.size()) << testing::PrintToString(causes);
    for (std::size_t i = 0; i < c.Causes.size(); ++i) {
      EXPECT_EQ(causes[i], c.Causes[i]) << testing::PrintToString(causes);
    }
    // The retry count is an upper limit. A case with 0 makes sure that a failure which other
    // client settings could not cure costs no further attach.
    EXPECT_LE(retried.size(), c.MostRetries) << testing::PrintToString(retried);
  }
}

TEST_F(RealFailures, AStoppedServerIsNamedWithinTheTime) {
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  auto client = Client("stopped", "");
  client["DIAGNOSIS_CONNECT_TIMEOUT"] = "2";
  // The pause covers both the attach and the diagnosis, since the network probe has to meet the
  // same silent server. Resuming comes before the assertions, because the server is shared by the
  // suite.
  plain_->Pause();
  const AttachOutcome outcome = Attach(name, "SYSDBA", client);
  // The clock starts after the attach, so the limit below applies to the diagnosis alone: 1500 ms
  // for the probe and 3000 ms for the rest on a loaded machine.
  const auto started = Clock::now();
  const auto causes = Diagnose(name, "SYSDBA", outcome, client);
  const auto took = MillisecondsSince(started);
  plain_->Resume();
  EXPECT_EQ(outcome.Codes, std::vector<std::int64_t>{client_codes::isc_connect_reject})
      << outcome.Output;
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes[0], "server_not_answering") << testing::PrintToString(causes);
  EXPECT_LE(took, 1500 + 3000);
}

TEST_F(RealFailures, TheRetriesFindTheSettingThatFixesIt) {
  // The planner's one attempt, every plugin the client has, passes: the server takes Srp.
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  const auto client = Client("legacy-client", "AuthClient = Legacy_Auth\n");
  const AttachOutcome outcome = Attach(name, "SYSDBA", client);
  // These are the settings that the client root above puts in effect: one changed value and the
  // release's defaults for the others. The last field is the file that the finding must point to.
  RetrySettings settings{"Legacy_Auth", DefaultWireCrypt, DefaultProviders,
                         client.at("FIREBIRD") + "/firebird.conf"};
  const auto attempts = PlanRetries(outcome.Codes, settings, RouteKind::Remote);
  ASSERT_FALSE(attempts.empty());
  const AttachOutcome again = Attach(name, "SYSDBA", client, {attempts[0].Config});
  EXPECT_TRUE(again.Passed) << again.Output;
  // The outcomes list has one entry and is read against the first attempt. The finding joins the
  // code of the original failure with the pass of the retry, and gives the value to set and the
  // file to set it in.
  const auto finding = ReadRetries(outcome.Codes, attempts,
                                   {{again.Passed, again.Codes, again.Milliseconds}}, settings);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->Cause, CauseId::AuthPluginMismatch);
  EXPECT_EQ(finding->Setting, "AuthClient = Srp256, Srp, Legacy_Auth");
  EXPECT_EQ(finding->Where, client.at("FIREBIRD") + "/firebird.conf");
  std::printf("measured: a retry with %s took %lld ms\n", attempts[0].Config.c_str(),
              static_cast<long long>(again.Milliseconds));

  // A refused password plans nothing.
  const AttachOutcome badPassword = Attach(name, "SYSDBA", [&] {
    auto environment = Client("srp-client", "");
    environment["DIAGNOSIS_TEST_PASSWORD"] = "wrong-" + password_;
    return environment;
  }());
  EXPECT_EQ(badPassword.Codes, std::vector<std::int64_t>{client_codes::isc_login});
  // The same Legacy_Auth settings are passed as before, for which the earlier code gave an
  // attempt. The empty plan therefore comes from the code isc_login itself.
  EXPECT_TRUE(PlanRetries(badPassword.Codes, settings, RouteKind::Remote).empty());
}

// ---- The program's own report ---------------------------------------------------------

using json = nlohmann::json;

struct CheckerRun {
  // The exit code starts at -1, which no exited process can report on Linux, so an unfilled result
  // is not mistaken for a success.
  int ExitCode = -1;
  json Report;
  std::string Output;
};

// Runs the built ibapicheck --json on Firebird's own library with `timeout` seconds, as `user`
// with the client `environment` (its DIAGNOSIS_TEST_PASSWORD given as DatabasePassword unless
// `passwordVariable` names another variable to carry it).
CheckerRun RunChecker(const std::string& name, const std::string& user,
                      std::map<std::string, std::string> environment, int timeout = 10,
                      const std::vector<std::string>& options = {},
                      const std::string& passwordVariable = "DatabasePassword") {
  if (environment.count("DIAGNOSIS_TEST_PASSWORD") != 0) {
    // The map is this function's own copy, so the caller's environment is unchanged. The password
    // stays under its first name as well, next to the variable that the checker is to read.
    environment[passwordVariable] = environment.at("DIAGNOSIS_TEST_PASSWORD");
  }
  std::vector<std::string> arguments = {
      IBAPICHECK_PROGRAM,      "--json", "--library", FIREBIRD_CLIENT_LIBRARY, "--timeout",
      std::to_string(timeout), "--user", user};
  // The extra options go in before the database name, which is the last argument.
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(name);
  // The 120 seconds are an outer limit, well above the --timeout values used here, so an overrun
  // shows up in the report's times and not as a killed process.
  const ProgramRun run = RunProgram(arguments, environment, "", std::chrono::seconds(120));
  CheckerRun result;
  result.ExitCode = run.ExitCode;
  result.Output = run.Output;
  // With exceptions turned off, output that is not JSON gives a discarded value. Callers check
  // is_discarded before they read fields, and print Output to show what came instead.
  result.Report = json::parse(run.Output, nullptr, false);
  return result;
}

std::vector<std::string> CauseKeys(const json& report) {
  std::vector<std::string> keys;
  // The report is const, so reading a missing key is not defined. Callers must pass a report that
  // has a diagnosis array; the entries are taken in its order, main cause first.
  for (const json& entry : report["diagnosis"]) {
    keys.push_back(entry["cause"]);
  }
  return keys;
}

// The report's own times: the diagnosis within --timeout, the retries within the diagnosis.
void ExpectWithinTimeout(const json& report, int timeout) {
  // A fatal failure here returns from this helper and not from the test that called it, which goes
  // on with its next statement.
  ASSERT_TRUE(report["diagnosis_ms"].is_number()) << report.dump(2);
  const std::int64_t diagnosis = report["diagnosis_ms"];
  std::int64_t retries = 0;
  for (const json& retry : report["retries"]) {
    // The times of the retries are added up because they run inside the diagnosis and use up its
    // time. Retries of 40 and 60 ms need a diagnosis_ms of at least 100.
    retries += retry["ms"].get<std::int64_t>();
  }
  EXPECT_LE(retries, diagnosis);
  // The timeout is given in seconds and the report counts in milliseconds, so 10 allows 10000.
  EXPECT_LE(diagnosis, timeout * 1000) << "the diagnosis ran past --timeout";
}

TEST_F(RealFailures, TheProgramNamesEachCauseAfterTheLibrarysOwnWords) {
  HttpListener web;
  const std::vector<RealCase> cases = RealCases(folder_->Path(), *plain_, *legacy_, web);
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The prefix keeps these roots apart from those of the test that runs the same cases without
    // the program.
    auto client = Client("program-" + std::to_string(&c - cases.data()), c.ClientSettings);
    if (c.WrongPassword) {
      client["DIAGNOSIS_TEST_PASSWORD"] = "wrong-" + password_;
    }
    const CheckerRun run = RunChecker(c.Name, c.User, client);
    ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
    const json& report = run.Report;
    EXPECT_EQ(run.ExitCode, 4) << run.Output;
    // The step keeps the library's own codes and messages; the diagnosis comes after them.
    EXPECT_EQ(report["steps"][2]["codes"].get<std::vector<std::int64_t>>(), c.Codes);
    EXPECT_FALSE(report["steps"][2]["messages"].empty());
    const std::vector<std::string> causes = CauseKeys(report);
    std::printf("measured: ibapicheck: %s: %s; retries %s; diagnosis %s ms\n", c.What,
                testing::PrintToString(causes).c_str(), report["retries"].dump().c_str(),
                report["diagnosis_ms"].dump().c_str());
    ASSERT_GE(causes.size(), c.Causes.size()) << report["diagnosis"].dump(2);
    for (std::size_t i = 0; i < c.Causes.size(); ++i) {
      EXPECT_EQ(causes[i], c.Causes[i]) << report["diagnosis"].dump(2);
    }
    // This compares the named causes with the other facts in the same report. It covers the causes
    // after the first ones too, which the loop above does not look at.
    EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{})
        << report["diagnosis"].dump(2);
    for (const json& entry : report["diagnosis"]) {
      EXPECT_FALSE(entry["text"].get<std::string>().empty());
      // A cause may come without a fix, but the key has to be present: null says so explicitly.
      // The text and the facts are required.
      EXPECT_TRUE(entry["fix"].is_string() || entry["fix"].is_null());
      EXPECT_TRUE(entry["facts"].is_object());
    }
    EXPECT_LE(report["retries"].size(), c.MostRetries) << report["retries"].dump();
    // Comparing with nullptr tests for JSON null. The route describes a connection that was made,
    // and the retries' own connections do not count as one.
    EXPECT_EQ(report["connection"]["route"], nullptr) << "no connection was made";
    EXPECT_EQ(report["client_settings"]["config_file"], client.at("FIREBIRD") + "/firebird.conf");
    ExpectWithinTimeout(report, 10);
  }
}

TEST_F(RealFailures, TheProgramWithNoRetryMakesNone) {
  const auto client = Client("program-no-retry", "AuthClient = Legacy_Auth\n");
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  // The first run sets the baseline: with retries allowed, this client gets exactly one and it
  // passes. Without that, an empty list under --no-retry would prove nothing.
  const CheckerRun retried = RunChecker(name, "SYSDBA", client);
  ASSERT_EQ(retried.Report["retries"].size(), 1u) << retried.Output;
  EXPECT_EQ(retried.Report["retries"][0]["passed"], true) << retried.Output;
  EXPECT_EQ(CauseKeys(retried.Report).at(0), "auth_plugin_mismatch");
  // The text shows the retry's item whole, its outcome under it, then the cause and its fix.
  auto environment = client;
  // The text run calls RunProgram directly, without RunChecker, so the password has to be put
  // under the checker's variable here.
  environment["DatabasePassword"] = password_;
  const ProgramRun text = RunProgram(
      {IBAPICHECK_PROGRAM, "--library", FIREBIRD_CLIENT_LIBRARY, "--user", "SYSDBA", name},
      environment, "", std::chrono::seconds(60));
  // The pattern includes the line breaks and the indentation, so it fixes the layout: the heading
  // at the start of a line, the item 2 spaces in and its outcome 4. The time after "passed, "
  // varies and is left out.
  const std::size_t retry =
      text.Output.find("\nRetries\n  AuthClient=Srp256, Srp, Legacy_Auth\n    passed, ");
  EXPECT_NE(retry, std::string::npos) << text.Output;
  EXPECT_LT(retry, text.Output.find("\nDiagnosis\n  auth_plugin_mismatch\n")) << text.Output;
  EXPECT_NE(
      text.Output.find("    Fix: " + std::string(DescribeCause(CauseId::AuthPluginMismatch).Fix)),
      std::string::npos)
      << text.Output;
  EXPECT_NE(text.Output.find("    setting: AuthClient = Srp256, Srp, Legacy_Auth\n"),
            std::string::npos)
      << text.Output;
  // The same client root is used again, so the option is the one difference from the first run.
  // The cause must stay the same, now drawn from the error code and the settings.
  const CheckerRun plain = RunChecker(name, "SYSDBA", client, 10, {"--no-retry"});
  EXPECT_EQ(plain.ExitCode, 4);
  EXPECT_EQ(plain.Report["retries"], json::array()) << plain.Output;
  EXPECT_EQ(CauseKeys(plain.Report).at(0), "auth_plugin_mismatch") << "named from the code alone";
}

// The checker in a mount namespace of its own, with a tmpfs over a folder that holds a copy of
// a database: this process sees the file, the loopback server sees an empty folder.
TEST_F(RealFailures, TheServersWordsDecideWhereItSeesAnotherFilesystem) {
  const std::string hidden = folder_->Path() + "/hidden";
  std::filesystem::create_directories(hidden);
  const std::string name = Remote(*plain_, hidden + "/db.fdb");
  auto environment = Client("program-namespace", "");
  environment["DatabasePassword"] = password_;
  // In the shell, $1 is the hidden folder and $2 the database to copy in. After shift 2 the
  // remaining arguments are the checker and its options, and exec replaces the shell with it, so
  // the exit code is the checker's own. The mount exists in the new namespace alone and disappears
  // with it.
  const ProgramRun run = RunProgram(
      {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
       "mount -t tmpfs tmpfs \"$1\" && cp \"$2\" \"$1/db.fdb\" && shift 2 && exec \"$@\"", "sh",
       hidden, folder_->Path() + "/plain/data/db.fdb", IBAPICHECK_PROGRAM, "--json", "--library",
       FIREBIRD_CLIENT_LIBRARY, "--timeout", "10", "--user", "SYSDBA", name},
      environment, "", std::chrono::seconds(60));
  const json report = json::parse(run.Output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.Output;
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  // The server looks in its own, empty folder, so it gives the codes of a missing file although
  // the checker finds one at the same path.
  EXPECT_EQ(report["steps"][2]["codes"].get<std::vector<std::int64_t>>(),
            (std::vector<std::int64_t>{client_codes::isc_io_error, client_codes::isc_io_open_err}));
  ASSERT_FALSE(report["diagnosis"].empty()) << run.Output;
  const json& first = report["diagnosis"][0];
  EXPECT_EQ(first["cause"], "database_missing") << report["diagnosis"].dump(2);
  // The two facts are kept side by side: the words of the server that tried to open the file, and
  // what this machine sees. The first decides the cause, since it is the server that has to open
  // the database.
  EXPECT_EQ(first["facts"]["opener_says"], "No such file or directory") << first.dump(2);
  EXPECT_NE(first["facts"]["this_machine"].get<std::string>().find("a file at this path"),
            std::string::npos)
      << first.dump(2);
  EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{}) << first.dump(2);
  std::printf("measured: a server that sees another filesystem: %s\n",
              report["diagnosis"].dump().c_str());
}

// 200 targets on 64 threads in a process limited to 64 open files: the targets that fail for
// want of a descriptor are named so, never as a login plugin mismatch.
TEST_F(RealFailures, TargetsOutOfDescriptorsAreNamedSo) {
  if (UNDER_UBSAN) {
    GTEST_SKIP() << "UndefinedBehaviorSanitizer checks memory through a pipe, which a process "
                    "out of descriptors cannot open: its own checks fail there (\"invalid "
                    "vptr\", \"memory cannot be printed\"); the plain build runs this test";
  }
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  const std::string targets = folder_->Path() + "/many-targets";
  std::string lines;
  // The 200 lines are the same target, name and user separated by a tab. A difference between
  // their outcomes can then come just from the shortage of descriptors.
  for (int i = 0; i < 200; ++i) {
    lines += name + "\tSYSDBA\n";
  }
  WriteFile(targets, lines);
  auto environment = Client("program-descriptors", "");
  environment["DatabasePassword"] = password_;
  // The limit is set in a shell that then becomes the checker, so it applies to that process and
  // leaves the test's own limit alone.
  const ProgramRun run = RunProgram(
      {"/bin/sh", "-c", "ulimit -n 64 && exec \"$@\"", "sh", IBAPICHECK_PROGRAM, "--json", "--jobs",
       "64", "--library", FIREBIRD_CLIENT_LIBRARY, "--timeout", "20", "--targets", targets},
      environment, "", std::chrono::seconds(120));
  std::istringstream reports(run.Output);
  int passed = 0;
  int failed = 0;
  int namedLimit = 0;
  std::map<std::string, int> firstCauses;
  for (std::string line; std::getline(reports, line);) {
    const json report = json::parse(line, nullptr, false);
    // The output is one JSON text per line. Lines that are not JSON or have no diagnosis are not
    // target reports and are passed over; the sum checked at the end shows that no target was lost
    // this way.
    if (report.is_discarded() || !report.contains("diagnosis")) {
      continue;
    }
    const std::vector<std::string> causes = CauseKeys(report);
    if (report["steps"][2]["status"] == "ok") {
      ++passed;
      continue;
    }
    ++failed;
    // The key joins the first cause with the codes and messages behind it, so equal failures add
    // up to one printed line with a count.
    ++firstCauses[(causes.empty() ? std::string("(none)") : causes[0]) + " after " +
                  report["steps"][2]["codes"].dump() + " " + report["steps"][2]["messages"].dump()];
    // A report counts once, however often it names the limit. This is what lets the total be
    // compared with the number of failed targets.
    namedLimit += std::count(causes.begin(), causes.end(), "descriptor_limit") > 0 ? 1 : 0;
    EXPECT_EQ(std::count(causes.begin(), causes.end(), "auth_plugin_mismatch"), 0) << line;
    EXPECT_EQ(std::count(causes.begin(), causes.end(), "login_check_failed"), 0) << line;
    EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{}) << line;
  }
  std::printf(
      "measured: 200 targets, --jobs 64, ulimit -n 64: %d passed, %d failed, %d named "
      "descriptor_limit; first causes %s\n",
      passed, failed, namedLimit, testing::PrintToString(firstCauses).c_str());
  EXPECT_EQ(passed + failed, 200) << run.Output.substr(0, 2000);
  // How many targets fail depends on how the threads happen to overlap, so no number is expected.
  // What must hold is that the ones that failed are named as short of descriptors.
  EXPECT_EQ(namedLimit, failed);
}

// Through the real bridge beside the checker: a settings typo, a settings file that is a named
// pipe, and a name through a loop of links fail in the bridge itself, under isc_random.
TEST_F(RealFailures, TheBridgesOwnFailuresAreNamedAsTheBridges) {
  const std::string bridge = folder_->Path() + "/own-failure";
  std::filesystem::create_directories(bridge + "/loop");
  // The bridge is copied to a folder of its own because gds32.conf is put beside it. The settings
  // written here then do not affect the bridge in the build folder.
  std::filesystem::copy_file(std::filesystem::path(IBAPICHECK_PROGRAM).parent_path() / "gds32.dll",
                             bridge + "/gds32.dll",
                             std::filesystem::copy_options::overwrite_existing);
  std::error_code ignored;
  std::filesystem::remove(bridge + "/loop/here", ignored);
  // The link points to itself, so resolving a path through it ends in the system's error for too
  // many links. The line above removes an earlier link, since create_symlink throws if the name
  // exists.
  std::filesystem::create_symlink(bridge + "/loop/here", bridge + "/loop/here");
  const std::string database = folder_->Path() + "/bridge-copy.fdb";
  std::filesystem::copy_file(folder_->Path() + "/plain/data/db.fdb", database,
                             std::filesystem::copy_options::overwrite_existing);
  struct OwnFailure {
    const char* What;
    std::string Settings;  // "fifo": a named pipe in the settings file's place
    std::string Database;
  };
  const std::vector<OwnFailure> failures = {
      {"a settings typo", "timout = 10\n", database},
      {"a settings file that is a named pipe", "fifo", database},
      {"a name through a loop of links", "", bridge + "/loop/here/check.fdb"},
  };
  for (const OwnFailure& failure : failures) {
    SCOPED_TRACE(failure.What);
    // The file of the previous case has to go first. After the second case it is a named pipe, and
    // opening that for writing would block until a reader came; mkfifo in turn fails if the name
    // exists.
    std::filesystem::remove(bridge + "/gds32.conf", ignored);
    if (failure.Settings == "fifo") {
      ASSERT_EQ(mkfifo((bridge + "/gds32.conf").c_str(), 0600), 0);
    } else {
      WriteFile(bridge + "/gds32.conf", failure.Settings);
    }
    auto environment = Client("bridge-own", "");
    environment["DatabasePassword"] = password_;
    const ProgramRun run =
        RunProgram({IBAPICHECK_PROGRAM, "--json", "--library", bridge + "/gds32.dll", "--timeout",
                    "10", "--user", "SYSDBA", failure.Database},
                   environment, "", std::chrono::seconds(60));
    const json report = json::parse(run.Output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.Output;
    // The exact code is left open, because these failures do not have to occur at the same step.
    // It is the cause below that must be the same for the three.
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    const std::vector<std::string> causes = CauseKeys(report);
    std::printf("measured: the bridge's own failure, %s: %s\n", failure.What,
                report["diagnosis"].dump().c_str());
    ASSERT_FALSE(causes.empty()) << run.Output;
    EXPECT_EQ(causes[0], "bridge_failure") << run.Output;
    // The bridge reports its failures under isc_random, a code that a cut database gives as well.
    // The message has to keep the two apart.
    EXPECT_EQ(std::count(causes.begin(), causes.end(), "truncated_database"), 0) << run.Output;
    // The rfind from position 0 checks that the quoted words begin with the bridge's own opening,
    // which is how they are recognized as not being Firebird's.
    EXPECT_EQ(report["diagnosis"][0]["facts"]["bridge_says"].get<std::string>().rfind(
                  BridgeMessageStart, 0),
              0u)
        << run.Output;
    EXPECT_EQ(rules::ContradictedCauses(report), std::vector<std::string>{}) << run.Output;
  }
  std::filesystem::remove(bridge + "/gds32.conf", ignored);
}

// A second private server whose security database is, through a link, the one the first
// server holds open: it refuses every login with 335545106, and no client plugin would help.
TEST_F(RealFailures, TwoServersOnOneSecurityDatabaseAreNoPluginMismatch) {
  const std::string folder = folder_->Path() + "/second";
  std::filesystem::create_directories(folder);
  FirebirdServer second;
  ASSERT_TRUE(second.Start(folder, password_, folder + "/data/db.fdb"));
  // The first server has opened its own since its first login; the second opens it at its
  // first login.
  std::filesystem::remove(folder + "/root/security.fdb");
  // Both servers' paths now lead to one file, which the first holds open. The second cannot use it
  // to check a login, so it refuses a password that is correct.
  std::filesystem::create_symlink(folder_->Path() + "/plain/root/security.fdb",
                                  folder + "/root/security.fdb");
  const CheckerRun run =
      RunChecker(Remote(second, folder + "/data/db.fdb"), "SYSDBA", Client("program-shared", ""));
  ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  EXPECT_EQ(run.Report["steps"][2]["codes"].get<std::vector<std::int64_t>>(),
            std::vector<std::int64_t>{client_codes::isc_login_error});
  const std::vector<std::string> causes = CauseKeys(run.Report);
  std::printf("measured: two servers on one security database: %s; retries %s\n",
              testing::PrintToString(causes).c_str(), run.Report["retries"].dump().c_str());
  ASSERT_FALSE(causes.empty()) << run.Output;
  EXPECT_EQ(causes[0], "login_check_failed") << run.Output;
  EXPECT_EQ(std::count(causes.begin(), causes.end(), "auth_plugin_mismatch"), 0) << run.Output;
  // The code is the one that a plugin mismatch gives, but this client already offers the default
  // plugins. The planner has nothing to add, and the absence of retries is part of what separates
  // the two causes.
  EXPECT_EQ(run.Report["retries"], json::array()) << "the client lacks no plugin";
  EXPECT_NE(run.Report["diagnosis"][0]["fix"].get<std::string>().find("firebird.log"),
            std::string::npos);
  EXPECT_EQ(rules::ContradictedCauses(run.Report), std::vector<std::string>{}) << run.Output;
}

TEST_F(RealFailures, TheProgramOnAStoppedServerEndsWithinTheTimeout) {
  const std::string name = Remote(*plain_, folder_->Path() + "/plain/data/db.fdb");
  plain_->Pause();
  // The timeout is 3 seconds instead of 10, since the run will use up its time waiting. The
  // report's own times are checked against the same number below.
  const CheckerRun run = RunChecker(name, "SYSDBA", Client("program-stopped", ""), 3);
  plain_->Resume();
  ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
  // Two exit codes are accepted, as the attach may end with an error of its own or be cut off by
  // the time limit. The cause named must be the same either way.
  EXPECT_TRUE(run.ExitCode == 4 || run.ExitCode == 7) << run.Output;
  EXPECT_EQ(CauseKeys(run.Report).at(0), "server_not_answering") << run.Output;
  ExpectWithinTimeout(run.Report, 3);
}

struct PassingCase {
  const char* What;
  std::string Name;
  std::string ClientSettings;
  std::string PasswordVariable;
  std::vector<const char*> Causes;  // every cause, in order
  const char* Route;
  // No value means that encryption does not apply, as for an embedded attach. The test then
  // expects null for the host too, so this field also tells remote cases from embedded ones.
  std::optional<bool> Encrypted;
  const char* AuthMethod;  // nullptr: not checked
};

TEST_F(RealFailures, TheProgramDescribesAPassingConnectionAndWarnsOfAWeakOne) {
  const std::string embedded = folder_->Path() + "/embedded-copy.fdb";
  // The embedded case opens this copy by its local path, so it does not compete with the plain
  // server for the file that server works on.
  std::filesystem::copy_file(folder_->Path() + "/plain/data/db.fdb", embedded,
                             std::filesystem::copy_options::overwrite_existing);
  const std::vector<PassingCase> cases = {
      {"an Srp login on an encrypted line",
       Remote(*plain_, folder_->Path() + "/plain/data/db.fdb"),
       "",
       "DatabasePassword",
       {},
       "remote",
       true,
       "Srp"},
      // The client's default AuthClient tries Srp, which the server has no SYSDBA for, then
      // Legacy_Auth, which passes and gives no key: the line stays unencrypted.
      {"a login that falls back to Legacy_Auth on an unencrypted line",
       Remote(*mixed_, folder_->Path() + "/mixed/data/db.fdb"),
       "",
       "DatabasePassword",
       {"unencrypted_connection", "legacy_auth_login"},
       "remote",
       false,
       "Legacy_Auth"},
      {"the password from ISC_PASSWORD",
       Remote(*plain_, folder_->Path() + "/plain/data/db.fdb"),
       "",
       "ISC_PASSWORD",
       {"credentials_from_environment"},
       "remote",
       true,
       "Srp"},
      {"an embedded database",
       embedded,
       "",
       "DatabasePassword",
       {},
       "embedded",
       std::nullopt,
       nullptr},
  };
  for (const PassingCase& c : cases) {
    SCOPED_TRACE(c.What);
    const CheckerRun run = RunChecker(
        c.Name, "SYSDBA", Client("passing-" + std::to_string(&c - cases.data()), c.ClientSettings),
        10, {}, c.PasswordVariable);
    ASSERT_FALSE(run.Report.is_discarded()) << run.Output;
    const json& report = run.Report;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const json& connection = report["connection"];
    std::printf("measured: ibapicheck: %s: %s; diagnosis %s ms\n", c.What,
                connection.dump().c_str(), report["diagnosis_ms"].dump().c_str());
    // The causes are turned into strings so that the whole lists can be compared by content; the
    // pointers themselves would compare by address. Equality also means that an unexpected warning
    // on a good connection fails the case.
    const std::vector<std::string> expected(c.Causes.begin(), c.Causes.end());
    EXPECT_EQ(CauseKeys(report), expected) << report["diagnosis"].dump(2);
    EXPECT_EQ(connection["route"], c.Route);
    if (c.Encrypted) {
      EXPECT_EQ(connection["encrypted"], *c.Encrypted);
      EXPECT_EQ(connection["host"], "127.0.0.1");
      EXPECT_TRUE(connection["port"].is_number());
      EXPECT_EQ(connection["protocol"], "P15") << connection.dump();
      EXPECT_EQ(connection["compressed"], false);
    } else {
      // For an embedded attach the report keeps the keys and gives null, not false: false would
      // read as a line that is open to others, and there is no line.
      EXPECT_EQ(connection["encrypted"], nullptr);
      EXPECT_EQ(connection["host"], nullptr);
    }
    if (c.AuthMethod != nullptr) {
      EXPECT_EQ(connection["auth_method"], c.AuthMethod) << connection.dump();
    } else {
      // Where the case names no method, it is enough that the report gives one as text.
      EXPECT_TRUE(connection["auth_method"].is_string()) << connection.dump();
    }
    EXPECT_EQ(connection["charset"], "NONE") << connection.dump();
    // The connection passed at the first attempt, so even the cases with warnings must not cause
    // another attach.
    EXPECT_EQ(report["retries"], json::array());
  }
}

TEST_F(RealFailures, TheProgramGivesALibraryOfNoneOfTheNamesItsVerdict) {
  // A real library that resolves none of the 26 names.
  const ProgramRun run = RunProgram({IBAPICHECK_PROGRAM, "--json", "--library", MATH_LIBRARY}, {},
                                    "", std::chrono::seconds(60));
  const json report = json::parse(run.Output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.Output;
  EXPECT_EQ(run.ExitCode, 3);
  EXPECT_EQ(report["library"]["entry_points"]["found"], 0);
  // The expected text is taken from the table of causes, so a change of wording there does not
  // break the test. What is checked is that the verdict and the cause use the same words.
  const std::string verdict = DescribeCause(CauseId::NotAClientLibrary).Text;
  EXPECT_EQ(report["library"]["verdict"], verdict);
  EXPECT_EQ(CauseKeys(report), std::vector<std::string>{"not_a_client_library"});
  const ProgramRun text =
      RunProgram({IBAPICHECK_PROGRAM, "--library", MATH_LIBRARY}, {}, "", std::chrono::seconds(60));
  // The spaces are part of the pattern and fix the column where the value starts.
  const std::size_t shown = text.Output.find("Verdict         " + verdict);
  EXPECT_NE(shown, std::string::npos) << text.Output;
  EXPECT_LT(shown, text.Output.find("Missing")) << "the verdict comes before the missing names";
  // The diagnosis comes after the steps, before the result.
  const std::size_t steps = text.Output.find("\nSteps\n");
  // The search includes the heading, the cause and its text with their line breaks, so it finds
  // them just when they follow one another directly.
  const std::size_t diagnosis =
      text.Output.find("\nDiagnosis\n  not_a_client_library\n    " + verdict);
  EXPECT_LT(steps, diagnosis) << text.Output;
  EXPECT_LT(diagnosis, text.Output.find("\nResult: ")) << text.Output;
}

}  // namespace
}  // namespace check::diagnosis
