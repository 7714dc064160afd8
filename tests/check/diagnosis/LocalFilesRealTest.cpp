// The diagnosis's look at database files against real ones: this engine's, cut short, text, an
// older structure, another user's, and one a process holds.
#include "tests/check/diagnosis/RealDiagnosisHelpers.h"

namespace check::diagnosis {
namespace {

// Creates one real database with this machine's engine for the whole suite and checks what
// ExamineDatabaseFile says of it, of changed copies and of other paths. The tests share the folder
// and the database through static members, so a test that needs other bytes writes its own file
// beside the database and leaves the original alone. The last test has a second process hold the
// database, then passes what was seen to NameCauses, which ties the file's facts to the cause a
// user would read.
class LocalFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TemporaryFolder>();
    database_ = folder_->Path() + "/real.fdb";
    const testing::AssertionResult created =
        CreateDatabase(database_, {{"FIREBIRD_LOCK", folder_->Path() + "/lock"}});
    // Kept as a flag because SetUp asserts on it before each test: without a database the test
    // bodies do not run, and the engine's message is reported once, here.
    made_ = created;
    if (!made_) {
      ADD_FAILURE() << created.message();
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }
  void SetUp() override { ASSERT_TRUE(made_); }

  // The uid is the user whose rights to the file are judged. The default 0 is root, so tests that
  // are not about rights are not disturbed by them.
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
  // The high bit marks a Firebird structure and the low bits hold the major version: 0x800C
  // without 0x8000 is 0x0C, which is 12.
  EXPECT_EQ(facts.Header->OdsWord, 0x800C);
  EXPECT_EQ(facts.Header->OdsMajor, 12);
  EXPECT_EQ(facts.Header->OdsMinor, 0);
  ASSERT_TRUE(facts.Header->PagesInUse);
  EXPECT_FALSE(facts.Truncated);
  EXPECT_FALSE(facts.NotADatabase);
  EXPECT_FALSE(facts.OdsUnsupported);
  EXPECT_EQ(facts.WrittenBy.value_or(""), "Firebird 3.0");
  EXPECT_EQ(facts.File.Size % 8192, 0u);
  // Not an equality: the file may hold pages that are allocated but not yet in use.
  EXPECT_LE(*facts.NeededSize, facts.File.Size);
  EXPECT_TRUE(facts.Opener.Read && facts.Opener.Write);
  std::printf("measured: a new database: %llu bytes, page size %d, %u pages in use\n",
              facts.File.Size, facts.Header->PageSize, *facts.Header->PagesInUse);
}

TEST_F(LocalFiles, CopiesCutShortAreTruncated) {
  const std::string firstBytes = folder_->Path() + "/first4096.fdb";
  CopyBytes(database_, firstBytes, 4096);
  const auto short4096 = Examine(firstBytes);
  ASSERT_TRUE(short4096.Header);
  EXPECT_TRUE(short4096.Truncated);
  // The header fields lie in the first 4096 bytes, so the page size is known although the page is
  // not whole. The need expected is then one page, 8192 bytes.
  EXPECT_EQ(short4096.NeededSize.value_or(0), 8192u);

  // Cut at a page boundary: whole pages, but fewer than the pages in use.
  const auto whole = Examine(database_);
  const std::size_t pages = *whole.Header->PagesInUse;
  const std::string cut = folder_->Path() + "/cut.fdb";
  // With 180 pages in use this keeps 179 * 8192 = 1466368 bytes. The size is still a multiple of
  // the page size, so just the count of pages in use can show the loss.
  CopyBytes(database_, cut, (pages - 1) * 8192);
  EXPECT_TRUE(Examine(cut).Truncated);
  const std::string enough = folder_->Path() + "/enough.fdb";
  // The exact limit: a file as long as its pages in use is whole, even if the original was longer.
  CopyBytes(database_, enough, pages * 8192);
  EXPECT_FALSE(Examine(enough).Truncated);
}

TEST_F(LocalFiles, ATextFileIsNoDatabase) {
  const std::string text = folder_->Path() + "/notes.txt";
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
    // Opened for input and output together, since output alone would empty the file. The block
    // closes the stream, so the new bytes are written before Examine reads them.
    std::fstream file(old, std::ios::in | std::ios::out | std::ios::binary);
    // The structure's word follows the 16 bytes common to all pages and the 2 bytes of page size:
    // 16 + 2 = 18.
    file.seekp(18);
    // Low byte first: 0x0B, 0x80 reads as 0x800B, major version 11.
    file.put(static_cast<char>(0x0B)).put(static_cast<char>(0x80));
  }
  const auto facts = Examine(old);
  ASSERT_TRUE(facts.Header);
  EXPECT_EQ(facts.Header->OdsMajor, 11);
  EXPECT_TRUE(facts.OdsUnsupported);
  // The minor version was not touched and is still 0, and 11.0 is the structure of Firebird 2.0;
  // later 2.x releases raised the minor number.
  EXPECT_EQ(facts.WrittenBy.value_or(""), "Firebird 2.0");
}

TEST_F(LocalFiles, AMissingFileAndAnotherUsersRights) {
  const auto missing = Examine(folder_->Path() + "/none.fdb");
  EXPECT_FALSE(missing.File.Exists);
  // The temporary folder is this user's alone (mode 0700): nobody may not search it.
  if (CurrentUserId() == 0) {
    std::filesystem::permissions(folder_->Path(), std::filesystem::perms::owner_all);
    // As root runs this, the folder belongs to root, and uid 65534 gets the rights of others,
    // which mode 0700 leaves empty.
    const auto other = Examine(database_, 65534);
    EXPECT_FALSE(other.Opener.FoldersSearchable);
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
    // Without this the child would keep a writing end of its own input open, and would never see
    // the end of input when the parent closes its end; waitpid below would hang.
    close(input[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("FIREBIRD_LOCK", lock.c_str(), 1);
    execl(ISQL_PROGRAM, ISQL_PROGRAM, "-q", "-user", "SYSDBA", database_.c_str(), nullptr);
    // Reached when exec fails. _exit leaves without running the test program's own exit handlers
    // in the child.
    _exit(127);
  }
  close(input[0]);
  std::vector<FileLockHolder> holders;
  // isql-fb needs time to start and attach: up to 100 looks, 50 ms apart, so about 5 seconds of
  // waiting at most, ending at the first holder seen.
  for (int i = 0; i < 100 && holders.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    holders = ExamineDatabaseFile({database_, 0}).Holders;
  }
  // The engine in another process refuses this one.
  const AttachOutcome second = Attach(database_, "SYSDBA", {{"FIREBIRD_LOCK", lock}});
  // Ends isql-fb's input, so that it exits and can be reaped. This comes after the second attach,
  // which needs the database still held, and before the assertions, which could return early and
  // leave the child behind.
  close(input[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_FALSE(holders.empty()) << "no lock on the database was seen in /proc/locks";
  bool named = false;
  for (const FileLockHolder& holder : holders) {
    // exec keeps the process id, so the forked child's id is isql-fb's own.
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
  // isql-fb has ended by now, so the new look at the file cannot find it. The holders seen while
  // it ran are put in their place.
  facts.File->Holders = holders;
  const auto causes = Keys(NameCauses(facts));
  ASSERT_FALSE(causes.empty()) << second.Output;
  EXPECT_EQ(causes[0], "database_in_use") << testing::PrintToString(causes);
}

}  // namespace
}  // namespace check::diagnosis
