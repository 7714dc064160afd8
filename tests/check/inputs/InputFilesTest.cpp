// Reading a list writer's pipe within a deadline, as `--targets -` does, on either system.
#include "check/inputs/InputFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/AnonymousPipe.h"

namespace {

using check::fleet::ReadOutcome;
using check::fleet::ReadWithin;
using Clock = std::chrono::steady_clock;

// A writer that has written nothing yet holds the reader no longer than the deadline; what it
// then writes is read whole, and its leaving is the input's end.
TEST(InputFiles, APipeIsReadWithinTheDeadline) {
  std::FILE* reader = nullptr;
  int writer = -1;
  ASSERT_TRUE(OpenAnonymousPipe(reader, writer));
  char buffer[64];

  const Clock::time_point started = Clock::now();
  const ReadOutcome waited =
      ReadWithin(reader, buffer, sizeof buffer, started + std::chrono::milliseconds(300));
  const auto took = Clock::now() - started;
  EXPECT_EQ(waited.Got, ReadOutcome::Kind::TimedOut);
  EXPECT_GE(took, std::chrono::milliseconds(250));
  // Far past the deadline would be a wait that nothing bounds (a blocking read returns only
  // when the writer writes, which this writer never does before the read ends).
  EXPECT_LT(took, std::chrono::seconds(20));

  ASSERT_TRUE(WriteToPipe(writer, "db1\ndb2\n"));
  std::string got;
  while (got.size() < 8) {
    const ReadOutcome read =
        ReadWithin(reader, buffer, sizeof buffer, Clock::now() + std::chrono::seconds(10));
    ASSERT_EQ(read.Got, ReadOutcome::Kind::Data) << "after \"" << got << "\"";
    ASSERT_GE(read.Bytes, 1u);
    got.append(buffer, read.Bytes);
  }
  EXPECT_EQ(got, "db1\ndb2\n");

  ClosePipeWriter(writer);
  EXPECT_EQ(ReadWithin(reader, buffer, sizeof buffer, Clock::now() + std::chrono::seconds(10)).Got,
            ReadOutcome::Kind::End);
  std::fclose(reader);
}

}  // namespace
