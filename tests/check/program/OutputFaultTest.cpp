// ibapicheck's own process under faults, the second half: SIGINT during a call on the real
// embedded engine, and a standard output that is closed, full or a pipe with no reader.
#include "tests/support/CheckerChild.h"

namespace {

using namespace faulttest;

// ---- During a call on the embedded engine ---------------------------------------------------

TEST(EmbeddedInterrupt, TheRunDetachesSoTheNextRunOpensTheDatabaseAtOnce) {
  TemporaryFolder folder;
  const std::string database = CreatedDatabase(folder.Path() + "/check.fdb");
  const std::string mark = folder.Path() + "/info-waits";
  Launch launch;
  launch.arguments = {"--json", "--library", SLOW_INFO_LIBRARY, "--user", "SYSDBA", database};
  launch.environment = {{"CHECK_SLOW_INFO_MARK", mark}};
  Child child(launch);
  // Waiting for the mark file, not for a fixed time, puts the signal inside the information call.
  // Sent any earlier, it would interrupt another step, and the statuses expected below would not
  // hold.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(mark); }, Milliseconds(30000)))
      << "the information call never started";
  const auto sent = Clock::now();
  kill(child.Pid(), SIGINT);
  ASSERT_TRUE(child.Wait(Milliseconds(20000))) << "still running 20 s after SIGINT";
  const long long took = MillisecondsSince(sent, child.EndedAt);
  Measured("embedded, SIGINT during the info call to the end", took);
  EXPECT_LE(took, SignalBound.count());
  // 130 is 128 plus 2, the number of SIGINT: the shell's convention for a program that this signal
  // ended.
  EXPECT_EQ(child.ExitCode, 130) << child.Error;
  const json report = ParsedJson(child.Output);
  // The fourth status, index 3, is the info step's, so the messages read next belong to the call
  // that was cut short. The three steps before it must keep their "ok".
  ExpectStatuses(report, {"ok", "ok", "ok", "interrupted", "interrupted", "interrupted"});
  EXPECT_EQ(report["steps"][3]["messages"],
            json::array({"Interrupted by SIGINT while this step ran."}))
      << "the aborted call's own messages are not shown";
  EXPECT_EQ(child.Error, "ibapicheck: interrupted by SIGINT during the info step; ending.\n");
  EXPECT_TRUE(std::filesystem::exists(mark + ".detached"))
      << "the attachment was not detached before the program ended";

  // The clock starts before the launch, so the time includes the start of the process. This run
  // uses the ordinary client library, without the slow call. Its own limit of 60 s lies far above
  // the 5000 ms allowed, so a run held up for 10 s, say, still ends and is reported with its time.
  const auto again = Clock::now();
  const ProgramRun next =
      RunProgram({Checker, "--json", "--library", "libfbclient.so.2", "--user", "SYSDBA", database},
                 {}, "", std::chrono::seconds(60));
  const long long nextTook = MillisecondsSince(again, Clock::now());
  Measured("embedded, the next run on the same database", nextTook);
  EXPECT_EQ(next.ExitCode, 0) << next.Output;
  EXPECT_LE(nextTook, 5000) << "the next run waited for the engine";
}

// ---- A standard output that takes nothing ---------------------------------------------------

struct OutputCase {
  const char* what;
  Output output;
  bool errorClosed;
  std::vector<std::string> arguments;  // empty: a whole run on the embedded database
};

class OutputFault : public testing::Test {
 protected:
  TemporaryFolder folder_;
};

// The files of `folder` and their contents.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  // With an error code, a folder that cannot be opened gives an empty map instead of an exception,
  // so the caller sees a difference in content.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    // An empty file inserts nothing and sets the stream's fail bit, but str() still gives "", so
    // the file keeps its entry in the map.
    text << in.rdbuf();
    // The key is the bare file name, so that the maps of two different folders can compare equal.
    files[entry.path().filename().string()] = text.str();
  }
  return files;
}

// A process started with descriptor 1 closed gets that number for the next file it opens, which
// may be one of the library's. A report written to standard output would then land in that file.
// Comparing each case's lock folder with that of a normal run shows this.
TEST_F(OutputFault, EndsWithStatusEightAndALineAndNoLibraryFileGetsTheReport) {
  const std::string database = CreatedDatabase(folder_.Path() + "/check.fdb");
  const std::vector<std::string> run = {"--library", "libfbclient.so.2", "--user", "SYSDBA",
                                        database};
  std::vector<std::string> jsonRun = run;
  jsonRun.insert(jsonRun.begin(), "--json");

  // The lock folder as a run that can write its report leaves it.
  const std::string referenceLocks = folder_.Path() + "/locks-reference";
  Launch reference;
  reference.arguments = run;
  reference.environment = {{"FIREBIRD_LOCK", referenceLocks}};
  Child referenceRun(reference);
  ASSERT_TRUE(referenceRun.Wait(Milliseconds(60000)));
  ASSERT_EQ(referenceRun.ExitCode, 0) << referenceRun.Output << referenceRun.Error;
  const std::map<std::string, std::string> expectedLocks = FilesIn(referenceLocks);
  // Without this check, an empty reference would equal an empty folder in every case, and the
  // comparison would prove nothing.
  ASSERT_TRUE(expectedLocks.count("fb_init") == 1) << "the engine made no lock file";

  const std::vector<OutputCase> cases = {
      {"closed output", Output::Closed, false, run},
      {"closed output, --json", Output::Closed, false, jsonRun},
      {"closed output and error", Output::Closed, true, run},
      {"closed output, --help", Output::Closed, false, {"--help"}},
      {"/dev/full", Output::Full, false, run},
      {"/dev/full, --json", Output::Full, false, jsonRun},
      {"/dev/full, --help", Output::Full, false, {"--help"}},
      {"/dev/full, --version", Output::Full, false, {"--version"}},
      {"a pipe with no reader", Output::PipeWithNoReader, false, run},
      {"a pipe with no reader, --json", Output::PipeWithNoReader, false, jsonRun},
      {"a pipe with no reader, --help", Output::PipeWithNoReader, false, {"--help"}},
  };
  int number = 0;
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own lock folder, from locks-1 to locks-11, so no file of an earlier run
    // can hide or cause a difference.
    const std::string locks = folder_.Path() + "/locks-" + std::to_string(++number);
    Launch launch;
    launch.arguments = c.arguments;
    launch.output = c.output;
    launch.errorClosed = c.errorClosed;
    launch.environment = {{"FIREBIRD_LOCK", locks}};
    Child child(launch);
    ASSERT_TRUE(child.Wait(Milliseconds(60000))) << "still running after 60 s";
    // Writing to a pipe with no reader raises SIGPIPE, which by default kills the process. The
    // program has to outlive it to report the broken pipe and end with its own status.
    EXPECT_EQ(child.KilledBy, 0) << "ended by signal " << child.KilledBy;
    EXPECT_EQ(child.ExitCode, 8) << child.Error;
    if (!c.errorClosed) {
      const std::string expected =
          c.output == Output::Closed
              ? "ibapicheck: could not write in full to the standard output: it was closed "
                "when ibapicheck started.\n"
          : c.output == Output::Full
              ? "ibapicheck: could not write in full to the standard output: No space left on "
                "device.\n"
              : "ibapicheck: could not write in full to the standard output: Broken pipe.\n";
      // The whole text is compared, so any further line on standard error fails the case too.
      EXPECT_EQ(child.Error, expected);
    }
    // Runs of --help and --version name no library or database, so there are no locks to compare.
    // Looking at the first argument is enough: the whole runs begin with "--library" or "--json".
    if (c.arguments.front() != "--help" && c.arguments.front() != "--version") {
      const std::map<std::string, std::string> leftLocks = FilesIn(locks);
      EXPECT_EQ(leftLocks, expectedLocks) << "the lock folder differs from a normal run's";
      // The comparison above already fails on any changed byte; this search tells which file
      // received the report, in its JSON or its text form.
      for (const auto& [name, content] : leftLocks) {
        EXPECT_EQ(content.find("steps"), std::string::npos) << "the report went into " << name;
        EXPECT_EQ(content.find("Library"), std::string::npos) << "the report went into " << name;
      }
    }
  }
}

}  // namespace
