// The diagnosis's readings of the system against hostile things: a named pipe, a device and
// a huge file where a configuration file is expected, read directly and by the built program;
// a listener whose program name holds a newline and a ')'.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/NetworkPath.h"
#include "check/diagnosis/SystemFacts.h"
#include "tests/support/EngineSupport.h"

namespace check::diagnosis {
namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Makes a named pipe at `path` that no process writes to: an open that waits for a writer,
// or a read of it, never returns.
void MakeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

// A sparse file of `size` bytes at `path` whose first line is `text`.
void MakeHugeFile(const std::string& path, const std::string& text, off_t size) {
  WriteFile(path, text);
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// Runs `read` on a thread of its own and waits at most `limit` for it: a read that blocks
// fails the test instead of holding it (the thread is left to the process's end).
template <typename Result>
std::optional<Result> WithinTime(std::function<Result()> read, std::chrono::seconds limit) {
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(read));
  std::future<Result> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (done.wait_for(limit) != std::future_status::ready) {
    return std::nullopt;
  }
  return done.get();
}

class HostileFiles : public testing::Test {
 protected:
  TemporaryFolder folder_;
  std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }
};

struct ReadCase {
  const char* What;
  std::string Path;
  std::size_t Most;
  LargerFile Larger;
  std::optional<std::string> Bytes;  // nothing: refused
};

TEST_F(HostileFiles, OnlyARegularFileIsReadAndNeverWaitedOnOrReadPastItsBound) {
  MakeFifo(Path("fifo"));
  WriteFile(Path("plain"), "AuthClient = Srp\n");
  std::filesystem::create_symlink(Path("plain"), Path("link"));
  std::filesystem::create_symlink(Path("fifo"), Path("link-to-fifo"));
  MakeHugeFile(Path("huge"), "WireCrypt = Disabled\n", off_t{2} << 30);
  std::filesystem::create_directory(Path("folder"));
  const std::vector<ReadCase> cases = {
      {"a regular file", Path("plain"), 100, LargerFile::Refused, "AuthClient = Srp\n"},
      {"a link to one", Path("link"), 100, LargerFile::Refused, "AuthClient = Srp\n"},
      {"a named pipe with no writer", Path("fifo"), 100, LargerFile::Refused, std::nullopt},
      {"a link to that pipe", Path("link-to-fifo"), 100, LargerFile::CutShort, std::nullopt},
      {"an endless device", "/dev/zero", 100, LargerFile::CutShort, std::nullopt},
      {"a terminal's device", "/dev/tty", 100, LargerFile::CutShort, std::nullopt},
      {"a folder", Path("folder"), 100, LargerFile::CutShort, std::nullopt},
      {"nothing", Path("none"), 100, LargerFile::CutShort, std::nullopt},
      {"a file of 2 GiB, to be read whole", Path("huge"), 1 << 20, LargerFile::Refused,
       std::nullopt},
      {"its first bytes", Path("huge"), 9, LargerFile::CutShort, "WireCrypt"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.What);
    const auto started = Clock::now();
    const auto read = WithinTime<FileBytes>(
        [&c] { return ReadRegularFile(c.Path, c.Most, c.Larger); }, std::chrono::seconds(10));
    ASSERT_TRUE(read) << "the read of " << c.Path << " had not returned after 10 s";
    EXPECT_EQ(read->Bytes, c.Bytes);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  }
}

TEST_F(HostileFiles, AConfigurationReadsPastIncludedPipesDevicesAndHugeFiles) {
  MakeFifo(Path("fifo"));
  MakeHugeFile(Path("huge.conf"), "WireCrypt = Disabled\n", off_t{2} << 30);
  WriteFile(Path("own.conf"), "Providers = Remote\n");
  // Quoted and bare names, as firebird.conf writes them; every setting after them counts.
  WriteFile(Path("firebird.conf"), "include \"" + Path("fifo") + "\"\ninclude /dev/zero\n" +
                                       "include huge.conf\ninclude \"own.conf\"\n" +
                                       "AuthClient = Legacy_Auth\n");
  const auto started = Clock::now();
  const auto read = WithinTime<ConfigFileRead>(
      [&] { return ReadConfigFile(Path("firebird.conf")); }, std::chrono::seconds(10));
  ASSERT_TRUE(read) << "the reading of firebird.conf had not returned after 10 s";
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  EXPECT_TRUE(read->Exists);
  ASSERT_TRUE(FindSetting(read->Entries, "AuthClient"));
  EXPECT_EQ(FindSetting(read->Entries, "AuthClient")->Value, "Legacy_Auth");
  ASSERT_TRUE(FindSetting(read->Entries, "Providers"));
  EXPECT_EQ(FindSetting(read->Entries, "Providers")->File, Path("own.conf"));
  EXPECT_FALSE(FindSetting(read->Entries, "WireCrypt")) << "a file of 2 GiB was read";
  std::printf("measured: firebird.conf including a pipe, /dev/zero and 2 GiB read in %lld ms\n",
              static_cast<long long>(spent.count()));
}

TEST_F(HostileFiles, TheProgramsDiagnosisReadsPastAnIncludedPipeWithinItsTimeout) {
  // Firebird's own library skips a pipe named by an include line (it hangs on /dev/zero, so
  // that is read by the diagnosis alone, above); an attach to a port with no listener fails
  // at once, and the diagnosis then reads the same file.
  MakeFifo(Path("fifo"));
  std::filesystem::create_directory(Path("root"));
  WriteFile(Path("root/firebird.conf"),
            "include \"" + Path("fifo") + "\"\nAuthClient = Legacy_Auth\n");
  int port = 0;
  {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    close(listener);
  }
  const int timeout = 3;
  const ProgramRun run =
      RunProgram({IBAPICHECK_PROGRAM, "--json", "--library", FIREBIRD_CLIENT_LIBRARY, "--timeout",
                  std::to_string(timeout), "127.0.0.1/" + std::to_string(port) + ":/data/x.fdb"},
                 {{"FIREBIRD", Path("root")}}, "", std::chrono::seconds(60));
  ASSERT_FALSE(run.TimedOut) << "ibapicheck had not ended after 60 s:\n" << run.Output;
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  const json report = json::parse(run.Output, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.Output;
  EXPECT_EQ(report["client_settings"]["config_file"], Path("root/firebird.conf"));
  EXPECT_EQ(report["client_settings"]["AuthClient"], "Legacy_Auth") << run.Output;
  ASSERT_TRUE(report["diagnosis_ms"].is_number()) << run.Output;
  EXPECT_LE(report["diagnosis_ms"].get<int>(), timeout * 1000);
}

// A child process named `name` (as PR_SET_NAME sets the kernel's name, which /proc/PID/stat
// shows between parentheses) that listens on 127.0.0.1 and never accepts: the kernel takes
// each connection, and nothing answers. Killed when the object goes.
class NamedListener {
 public:
  explicit NamedListener(const char* name) {
    int ends[2];
    if (pipe(ends) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      prctl(PR_SET_NAME, name, 0, 0, 0);
      const int listener = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      int port = 0;
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(listener, 8) == 0 &&
          getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
      }
      [[maybe_unused]] const auto told = write(ends[1], &port, sizeof port);
      for (;;) {
        pause();
      }
    }
    close(ends[1]);
    if (read(ends[0], &port_, sizeof port_) != sizeof port_) {
      port_ = 0;
    }
    close(ends[0]);
  }
  ~NamedListener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  NamedListener(const NamedListener&) = delete;
  NamedListener& operator=(const NamedListener&) = delete;
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(HostileProcesses, AListenerWhoseNameHoldsANewlineAndAParenthesisIsNamedWhole) {
  const std::string name = "fb\n) server";
  const NamedListener listener(name.c_str());
  ASSERT_GT(listener.Port(), 0) << "the child could not listen on 127.0.0.1";
  const std::optional<ProcessFacts> process = DescribeProcess(listener.Pid());
  ASSERT_TRUE(process) << "/proc/" << listener.Pid() << "/stat was not read";
  EXPECT_EQ(process->Program, name);
  // The state letter after the name: sleeping in accept, or still on its way there.
  EXPECT_TRUE(process->State == 'S' || process->State == 'R') << "state '" << process->State << "'";
  EXPECT_FALSE(process->Stopped);

  // The diagnosis's network path: connected, no answer, and the listener named by its owner.
  NetworkPathInput input;
  input.Host = "127.0.0.1";
  input.Port = listener.Port();
  input.DatabasePath = "/data/x.fdb";
  input.Login = "SYSDBA";
  input.Deadline = Clock::now() + std::chrono::milliseconds(500);
  const NetworkPathResult path = ProbeNetworkPath(input);
  ASSERT_EQ(path.Addresses.size(), 1u);
  const AddressProbe& probe = path.Addresses.front();
  EXPECT_EQ(probe.Connect, ConnectOutcome::Connected);
  EXPECT_EQ(probe.Answer, AnswerOutcome::Nothing);
  ASSERT_TRUE(probe.Listener && probe.Listener->Owner) << "the listener disappeared";
  EXPECT_EQ(probe.Listener->Owner->Pid, listener.Pid());
  EXPECT_EQ(probe.Listener->Owner->Program, name);

  DiagnosisFacts facts;
  facts.Step = Outcome::AttachFailed;
  facts.Name = ReadConnectionName({"127.0.0.1/" + std::to_string(listener.Port()) + ":/x.fdb"});
  facts.Network = path;
  const std::vector<NamedCause> causes = NameCauses(facts);
  ASSERT_FALSE(causes.empty());
  // Silent, and owned by a program that is no Firebird server: not a server to restart.
  EXPECT_EQ(causes.front().Id, CauseId::NotFirebird);
  EXPECT_EQ(causes.front().Facts.at("program"), name);
  EXPECT_EQ(causes.front().Facts.at("pid"), std::to_string(listener.Pid()));
}

}  // namespace
}  // namespace check::diagnosis
