// The output file written in pieces on a real file system: the old file stays as it was until
// the commit, which puts every piece in place at once; a file never committed leaves nothing
// behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "check/report/OutputFile.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using check::monitoring::ReplacingFile;

// A file that cannot be opened reads as an empty string, which matches neither the old text nor
// the pieces.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t Entries(const std::string& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++count;
  }
  return count;
}

TEST(ReplacingFile, KeepsTheOldFileUntilCommitThenHoldsEveryPiece) {
  testsupport::TemporaryFolder folder;
  const std::string path = folder.Write("out.prom", "the old text\n");
  std::string expected;
  {
    ReplacingFile file(path);
    // The 2000 pieces come to 66890 bytes, and about half are written when the path is checked at
    // i == 1000. That is more than a small output buffer holds, so text written early to the path
    // itself would show.
    for (int i = 0; i < 2000; ++i) {
      const std::string piece = "ibapicheck_up{target=\"db-" + std::to_string(i) + "\"} 0\n";
      ASSERT_TRUE(file.Write(piece));
      expected += piece;
      if (i == 1000) {
        EXPECT_EQ(ReadWhole(path), "the old text\n") << "the path changed before the commit";
      }
    }
    const std::optional<std::string> refused = file.Commit();
    ASSERT_FALSE(refused) << *refused;
  }
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two texts of
  // some 65 kilobytes.
  EXPECT_TRUE(ReadWhole(path) == expected) << "the committed file differs from its pieces";
  EXPECT_EQ(Entries(folder.Path("")), 1u) << "a temporary file was left beside the output";
}

TEST(ReplacingFile, NeverCommittedLeavesThePathAndNoTemporaryFile) {
  testsupport::TemporaryFolder folder;
  const std::string path = folder.Write("out.prom", "the old text\n");
  {
    ReplacingFile file(path);
    ASSERT_TRUE(file.Write("a part of a run that was refused\n"));
    // The two entries are the old file and the temporary one, which exists before any commit.
    EXPECT_EQ(Entries(folder.Path("")), 2u) << "the pieces were not going to a file beside it";
  }
  // The block has ended, so the destructor has run without a commit: it must discard the temporary
  // file and leave the old text alone.
  EXPECT_EQ(ReadWhole(path), "the old text\n");
  EXPECT_EQ(Entries(folder.Path("")), 1u) << "the temporary file was left behind";
}

}  // namespace
