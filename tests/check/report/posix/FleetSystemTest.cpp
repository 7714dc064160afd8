// The fleet and monitoring parts against the real things on POSIX: a named pipe no writer
// opens, file modes, the atomic replacement, Debian's promtool and prometheus-node-exporter,
// and a German locale generated for the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include "check/inputs/Passwords.h"
#include "check/inputs/Targets.h"
#include "check/report/Nagios.h"
#include "check/report/OutputFile.h"
#include "check/report/Prometheus.h"
#include "tests/support/StepNames.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace std::chrono_literals;
using namespace check::monitoring;

// A default-made Finished is also what RunProgram returns when it gets no pipe, so Status -1
// stands for no usable exit status, while a program that could not be executed reports 127.
struct Finished {
  int Status = -1;     // the exit status; -1 when killed or not started
  std::string Output;  // standard output and standard error together
};

// Runs `argv` with its output collected and `input` (a file) as its standard input, and waits
// for it to end.
Finished RunProgram(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    // The pipe's write end becomes both output streams, so messages and errors reach the parent in
    // one text, in the order they are written. The pipe's original descriptors can then be closed,
    // since 1 and 2 keep it open.
    dup2(in, 0);
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    // execv finds the end of the arguments by this null pointer. The pointers before it lead into
    // the strings of argv, which stay alive until the program image is replaced.
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit ends the child at once, without running the test
    // program's exit handlers or flushing its copied stdio buffers a second time; 127 is the
    // shell's status for a command not found.
    _exit(127);
  }
  // The parent must drop its own write end first: read reports the end of the pipe only when no
  // write end is open anywhere, so the loop below would otherwise never finish.
  close(pipeEnds[1]);
  Finished finished;
  char chunk[4096];
  for (ssize_t count; (count = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
    finished.Output.append(chunk, static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained. In the other order, a program writing more than the
  // pipe holds would block on its output while the parent waited for it to end.
  waitpid(child, &status, 0);
  finished.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

// Builds a fixed outcome of six steps, of which the first `ran` have a time. A nonzero status
// makes the last of these the failed step, so `ran` must then be at least 1: with 3, names[2]
// fails after 0.003 s and the later three steps have no time.
TargetOutcome Outcome(const std::string& target, int status, std::size_t ran) {
  const std::vector<std::string> names = checktest::StepNames();
  const double seconds[] = {0.001, 0.002, 0.003, 0.004, 0.005, 0.006};
  TargetOutcome outcome;
  outcome.Target = target;
  outcome.Status = status;
  for (std::size_t i = 0; i < 6; ++i) {
    outcome.Steps.push_back({names[i], i < ran ? std::optional<double>(seconds[i]) : std::nullopt});
  }
  // Slightly more than the 0.021 s that the six steps add up to, so the total can be told apart
  // from their sum.
  outcome.TotalSeconds = 0.0215;
  if (status == 0) {
    outcome.ServerVersion = "LI-V3.0.11.33703 Firebird 3.0";
    outcome.Ods = "12.0";
    outcome.Route = "inet://127.0.0.1:3050";
    outcome.Encrypted = true;
    check::HealthFacts health;
    // These numbers give the derived series that the exporter test looks for: the gap is 7 - 5 =
    // 2, and the size is (184 + 12) * 8192 = 1605632 bytes.
    health.OldestInteresting = 5;
    health.OldestActive = 7;
    health.PagesUsed = 184;
    health.PagesFree = 12;
    health.PageSize = 8192;
    health.PageReads = 42;
    outcome.Health = health;
  } else {
    outcome.FailedStep = names[ran - 1];
    // The text holds a double quote, a line break and a backslash, the three characters that the
    // Prometheus text format escapes in a label value.
    outcome.Cause = "The server \"x\" refused the login:\nwrong password \\ or user.";
    outcome.CauseKey = "login_rejected";
  }
  return outcome;
}

// ---- Files --------------------------------------------------------------------------------------

TEST(FleetFiles, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  testsupport::TemporaryFolder folder;
  const std::string fifo = folder.Path("targets.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The open runs on a thread of its own because opening a pipe for reading can block for as long
  // as nobody writes. The test can then give it five seconds instead of hanging with it.
  auto reading = std::async(std::launch::async, [&] {
    auto opened = check::fleet::TargetListReader::Open(fifo);
    return std::holds_alternative<check::fleet::TargetsError>(opened)
               ? std::get<check::fleet::TargetsError>(opened).Message
               : std::string("opened");
  });
  if (reading.wait_for(5s) != std::future_status::ready) {
    // Frees the blocked open, so the test can end and say so.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    FAIL() << "opening the named pipe waited for a writer";
    close(writer);
  }
  // The task has finished by now, so this does not block; it yields the refusal's message, or
  // "opened" when the pipe was accepted, which fails the next check.
  const std::string message = reading.get();
  EXPECT_NE(message.find("is a named pipe (FIFO)"), std::string::npos) << message;
  auto passwords = check::fleet::PasswordBook::Read(fifo, true);
  ASSERT_TRUE(std::holds_alternative<std::string>(passwords));
  EXPECT_NE(std::get<std::string>(passwords).find("named pipe"), std::string::npos);
}

TEST(FleetFiles, TheStandardInputIsReadAsItComes) {
  // A pipe whose writer sends the second line only after the reader has had the first: the
  // reader hands on targets without waiting for the list's end.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* in = fdopen(ends[0], "rb");
  check::fleet::TargetListReader reader(in, check::fleet::FilePointer(in), "-");
  // Holds back the second line until the test has taken the first target. A reader that waited for
  // the list's end would get the first line only after the ten seconds ran out and the writer
  // closed the pipe, and the second Next would then find the end instead of b.fdb.
  std::promise<void> firstTaken;
  std::thread writer([&] {
    (void)!write(ends[1], "a.fdb\tann\n", 10);
    if (firstTaken.get_future().wait_for(10s) == std::future_status::ready) {
      (void)!write(ends[1], "b.fdb\n", 6);
    }
    // Closing the only write end is what lets the last Next see the end of the list.
    close(ends[1]);
  });
  auto first = reader.Next();
  ASSERT_TRUE(std::holds_alternative<check::fleet::Target>(first));
  EXPECT_EQ(std::get<check::fleet::Target>(first).User, "ann");
  firstTaken.set_value();
  auto second = reader.Next();
  writer.join();
  ASSERT_TRUE(std::holds_alternative<check::fleet::Target>(second));
  EXPECT_EQ(std::get<check::fleet::Target>(second).Database, "b.fdb");
  EXPECT_TRUE(std::holds_alternative<check::fleet::TargetsEnd>(reader.Next()));
}

TEST(FleetFiles, APasswordsFileOthersMayUseIsRefused) {
  testsupport::TemporaryFolder folder;
  const std::string path = folder.Write("passwords", "*.fdb:SYSDBA:Secret\n");
  // Each mode adds at least one permission bit for the group or for others: reading in 0644, 0640
  // and 0604, writing in 0602 and 0620, and execution alone in 0610. One such bit is enough for a
  // refusal.
  for (const mode_t mode : {0644, 0640, 0604, 0602, 0620, 0610}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    auto read = check::fleet::PasswordBook::Read(path, true);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << std::oct << mode << " was read";
    const std::string& message = std::get<std::string>(read);
    EXPECT_NE(message.find("may be used by its group or by others"), std::string::npos) << message;
    EXPECT_NE(message.find("chmod 600"), std::string::npos) << message;
    // The refusal must not carry the password into a terminal or a log.
    EXPECT_EQ(message.find("Secret"), std::string::npos) << message;
  }
  // Only the owner has rights here, and read permission alone is enough. The lookup also shows
  // that the pattern *.fdb covers a.fdb for the user SYSDBA.
  for (const mode_t mode : {0600, 0400}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    auto read = check::fleet::PasswordBook::Read(path, true);
    ASSERT_TRUE(std::holds_alternative<check::fleet::PasswordBook>(read))
        << std::get<std::string>(read);
    EXPECT_EQ(std::get<check::fleet::PasswordBook>(read).Find("a.fdb", "SYSDBA"), "Secret");
  }
  // A bad line of a private file is refused, naming the line only.
  const std::string bad = folder.Write("bad", "ok.fdb:u:fine\n\nbroken-Secret\n");
  ASSERT_EQ(chmod(bad.c_str(), 0600), 0);
  auto read = check::fleet::PasswordBook::Read(bad, true);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  // The empty second line is accepted but still counted, so the line without colons is number 3.
  EXPECT_NE(std::get<std::string>(read).find("line 3"), std::string::npos);
  EXPECT_EQ(std::get<std::string>(read).find("Secret"), std::string::npos);
}

TEST(AtomicFiles, ReplaceTheFileWholeWithMode0644AndLeaveNothingBehind) {
  testsupport::TemporaryFolder folder;
  const std::string path = folder.Path("ibapicheck.prom");
  // Under this mask a file created with mode 0644 would end up as 0600, so the 0644 expected below
  // shows that the mode does not depend on the caller's umask. The mask belongs to the whole
  // process and is put back after the writes.
  const mode_t saved = umask(077);
  // An empty result means success, and a filled one carries the error text. The first call creates
  // the file, and the second has to replace one that already exists.
  ASSERT_FALSE(WriteFileAtomically(path, "first\n"));
  ASSERT_FALSE(WriteFileAtomically(path, "second\n"));
  umask(saved);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char text[32] = {};
  // Seven bytes is exactly the length of "second\n", so nothing of the first text may follow it.
  // Reading at most 31 bytes into the zeroed buffer keeps it terminated for the string comparison.
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 7u);
  std::fclose(file);
  EXPECT_STREQ(text, "second\n");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path(""))) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "ibapicheck.prom") << "left behind: " << entry.path();
  }
  EXPECT_EQ(files, 1u);
}

TEST(AtomicFiles, AFailureLeavesTheOldFileAndNoTemporaryOne) {
  testsupport::TemporaryFolder folder;
  // A folder in the way: the rename over it fails.
  const std::string taken = folder.Path("taken.prom");
  std::filesystem::create_directory(taken);
  // The inner folder makes the one in the way non-empty, and finding it again afterwards shows
  // that the failed replacement did not clear its target.
  std::filesystem::create_directory(taken + "/inside");
  const auto refused = WriteFileAtomically(taken, "text\n");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("renaming the temporary file over it failed"), std::string::npos)
      << *refused;
  EXPECT_TRUE(std::filesystem::is_directory(taken + "/inside"));
  // The iterator does not descend, so taken.prom counts as one entry and the folder inside it is
  // not counted.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path(""))) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
  // With its parent folder missing, the write already fails at making the temporary file, before
  // there is anything to rename.
  const auto nowhere = WriteFileAtomically(folder.Path("missing/x.prom"), "text\n");
  ASSERT_TRUE(nowhere);
  EXPECT_NE(nowhere->find("no temporary file could be made"), std::string::npos) << *nowhere;
}

// ---- Prometheus's own tools ---------------------------------------------------------------------

std::vector<TargetOutcome> ManyTargets() {
  std::vector<TargetOutcome> outcomes;
  // Every fourth target fails at its third step, which makes 50 failures and 150 passes. The index
  // in each name keeps the targets distinct, since promtool would object to the same series
  // appearing twice.
  for (int i = 0; i < 200; ++i) {
    std::string name = "host" + std::to_string(i % 5) + ":/data/db" + std::to_string(i) + ".fdb";
    // Twenty names, those with an index ending in 3, also get quotes, a backslash and a line
    // break, so that label escaping is tried among many targets.
    if (i % 10 == 3) {
      name += " \"quoted\" C:\\path\nline";
    }
    outcomes.push_back(Outcome(name, i % 4 == 0 ? 4 : 0, i % 4 == 0 ? 3 : 6));
  }
  // The lone byte FC is not valid UTF-8, which the Prometheus text format requires, so the
  // formatter has to turn it into something promtool accepts.
  outcomes.push_back(Outcome("latin1 \xFC.fdb", 7, 3));
  return outcomes;
}

TEST(PromtoolCheck, PassesOnAPassingAFailingAndAManyTargetRun) {
  testsupport::TemporaryFolder folder;
  const std::pair<const char*, std::vector<TargetOutcome>> runs[] = {
      {"passing", {Outcome("/data/a.fdb", 0, 6)}},
      {"failing", {Outcome("host:/data/b.fdb", 4, 3)}},
      {"many", ManyTargets()},
  };
  for (const auto& [name, outcomes] : runs) {
    const std::string path = folder.Write(std::string(name) + ".prom", FormatPrometheus(outcomes));
    // promtool reads the metrics from its standard input, so the written file is handed over as
    // RunProgram's input and not as an argument.
    const Finished checked = RunProgram({PROMTOOL_PROGRAM, "check", "metrics"}, path);
    EXPECT_EQ(checked.Status, 0) << name << ": promtool said:\n" << checked.Output;
  }
  // promtool does find faults: a broken label value fails it.
  const std::string broken =
      folder.Write("broken.prom", "# HELP x_up Up.\n# TYPE x_up gauge\nx_up{a=\"b} 1\n");
  EXPECT_NE(RunProgram({PROMTOOL_PROGRAM, "check", "metrics"}, broken).Status, 0);
}

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address was zeroed and its port left at 0, which asks the system to choose a free port;
  // getsockname below then tells which one it was. A result of 0 means that no port was found.
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(probe);
    return 0;
  }
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  // The port has to be released here, before the exporter can bind it.
  close(probe);
  return ntohs(address.sin_port);
}

// GET `path` from 127.0.0.1:`port`; the whole answer, or empty when nothing answered.
std::string HttpGet(int port, const std::string& path) {
  const int connection = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A refused connection leaves the answer empty and is no error, which lets the caller keep
  // asking while the server is still starting.
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!write(connection, request.data(), request.size());
    char chunk[8192];
    // HTTP/1.0 with Connection: close makes the server close the connection after its answer, so
    // reading until the end yields the headers and the body without parsing a length.
    for (ssize_t count; (count = read(connection, chunk, sizeof chunk)) > 0;) {
      answer.append(chunk, static_cast<std::size_t>(count));
    }
  }
  close(connection);
  return answer;
}

// A prometheus-node-exporter of the test's own, with only its textfile collector, on a port of
// 127.0.0.1; stopped when the test ends.
class NodeExporter {
 public:
  NodeExporter(const std::string& folder, int port) {
    const std::vector<std::string> argv = {
        NODE_EXPORTER_PROGRAM, "--collector.disable-defaults", "--collector.textfile",
        "--collector.textfile.directory=" + folder,
        "--web.listen-address=127.0.0.1:" + std::to_string(port)};
    // The constructor returns as soon as the process is forked, without waiting for it to listen,
    // so a caller has to repeat its request until an answer comes.
    child_ = fork();
    if (child_ == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
      }
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~NodeExporter() {
    // After a failed fork child_ is -1, and kill with -1 would signal every process the user may
    // signal, so the destructor acts only on a real child.
    if (child_ > 0) {
      kill(child_, SIGTERM);
      int status = 0;
      // Waiting reaps the child and makes sure it has stopped reading the folder before the
      // destructor returns.
      waitpid(child_, &status, 0);
    }
  }
  // A copy would hold the same process id, and both destructors would then signal and wait for it.
  NodeExporter(const NodeExporter&) = delete;
  NodeExporter& operator=(const NodeExporter&) = delete;

 private:
  pid_t child_ = -1;
};

TEST(NodeExporterTextfile, ServesTheSeriesOfTheFileWrittenAtomically) {
  testsupport::TemporaryFolder folder;
  const std::vector<TargetOutcome> outcomes = {Outcome("/data/a.fdb", 0, 6),
                                               Outcome("host:/data/\"b\".fdb", 4, 3)};
  ASSERT_FALSE(WriteFileAtomically(folder.Path("ibapicheck.prom"), FormatPrometheus(outcomes)));
  const int port = FreePort();
  ASSERT_NE(port, 0);
  // Declared after the folder and so destroyed before it: the exporter is stopped while the files
  // it reads still exist.
  NodeExporter exporter(folder.Path(""), port);
  std::string answer;
  // Tries up to 100 times with 100 ms between, about ten seconds in all. It looks for the series
  // and not for just any answer, since the server may answer before the file's metrics are in it.
  for (int attempt = 0; attempt < 100 && answer.find("firebird_up") == std::string::npos;
       ++attempt) {
    std::this_thread::sleep_for(100ms);
    answer = HttpGet(port, "/metrics");
  }
  ASSERT_NE(answer.find("200 OK"), std::string::npos) << "no answer on port " << port << ":\n"
                                                      << answer;
  // The expected lines are in the exporter's own form, not the file's: it parses the metrics and
  // writes them anew, with the labels sorted by name and large values in exponent form, such as
  // 1.605632e+06 for 1605632.
  const char* const series[] = {
      "firebird_up{target=\"/data/a.fdb\"} 1",
      "firebird_up{target=\"host:/data/\\\"b\\\".fdb\"} 0",
      "firebird_step_duration_seconds{step=\"attach\",target=\"/data/a.fdb\"} 0.003",
      "firebird_info{encrypted=\"true\",ods=\"12.0\",route=\"inet://127.0.0.1:3050\","
      "server_version=\"LI-V3.0.11.33703 Firebird 3.0\",target=\"/data/a.fdb\"} 1",
      "firebird_check_status{cause=\"login_rejected\",step=\"attach\","
      "target=\"host:/data/\\\"b\\\".fdb\"} 4",
      // The health series: a gauge, one worked out from two items, a counter.
      "firebird_transaction_oat_gap{target=\"/data/a.fdb\"} 2",
      "firebird_database_size_bytes{target=\"/data/a.fdb\"} 1.605632e+06",
      "# TYPE firebird_page_reads_total counter",
      "firebird_page_reads_total{target=\"/data/a.fdb\"} 42",
      // The collector's own word that it read the file without error.
      "node_textfile_scrape_error 0",
  };
  for (const char* one : series) {
    EXPECT_NE(answer.find(one), std::string::npos) << "not served: " << one << "\nin:\n" << answer;
  }
}

// ---- Locale -------------------------------------------------------------------------------------

// Generates de_DE.UTF-8 into a folder of the test's own (LOCPATH), so the machine's set of
// locales is left alone; nothing when localedef cannot.
bool GenerateGermanLocale(const std::string& folder) {
  const Finished made =
      RunProgram({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"});
  // The exit status is not consulted, because localedef can return nonzero for mere warnings and
  // still write the locale; whether its folder exists decides.
  if (!std::filesystem::exists(folder + "/de_DE.UTF-8")) {
    std::fprintf(stderr, "localedef: %s\n", made.Output.c_str());
    return false;
  }
  setenv("LOCPATH", folder.c_str(), 1);
  return true;
}

TEST(GermanLocale, LeavesTheNumbersOfBothFormatsInTheCLocaleForm) {
  testsupport::TemporaryFolder folder;
  if (!GenerateGermanLocale(folder.Path(""))) {
    GTEST_SKIP() << "localedef could not generate de_DE.UTF-8 here";
  }
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // The C library and the C++ streams take their locale from separate settings, so both are
  // switched and either way of formatting a number would show a German comma.
  const std::locale saved = std::locale::global(std::locale("de_DE.UTF-8"));
  // The locale is in force: the C library writes a decimal comma.
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");

  // Parsed while the German locale is in force, where strtod would stop at the point and read 1.
  const auto warning = ParseRange("1.5");
  ASSERT_TRUE(std::holds_alternative<Range>(warning)) << std::get<std::string>(warning);
  NagiosThresholds thresholds;
  thresholds.Step = "attach";
  thresholds.Warning = std::get<Range>(warning);
  TargetOutcome outcome = Outcome("a.fdb", 0, 6);
  // Index 2 is the attach step that the threshold names. The value 1234.5 is past 1.5 and large
  // enough that German digit grouping would show as well as the decimal comma.
  outcome.Steps[2].Seconds = 1234.5;
  const std::string nagios = FormatNagios({outcome}, thresholds, std::nullopt);
  const std::string prometheus = FormatPrometheus({outcome});

  // Both texts are complete by now, so the locale is put back before they are compared, and the
  // tests that follow start from the C locale.
  std::locale::global(saved);
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_NE(
      nagios.find("attach 1234.500 s, past the warning threshold attach=1.5 (attach 1234.500 s)"),
      std::string::npos)
      << nagios;
  EXPECT_NE(nagios.find("'attach'=1234.5s;1.5;;0"), std::string::npos) << nagios;
  EXPECT_NE(prometheus.find("step=\"attach\"} 1234.5\n"), std::string::npos) << prometheus;
  // Only the performance data after the bar is searched, because the readable text before it has
  // commas of its own, as in "1234.500 s, past".
  EXPECT_EQ(nagios.substr(nagios.find('|')).find(','), std::string::npos) << nagios;
}

}  // namespace
