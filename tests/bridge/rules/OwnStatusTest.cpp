// The bridge's own status vectors: each message in turn, cut as Firebird cuts one, kept within
// the twenty words, and the library's texts kept after their buffers are gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clientlib/bridge/OwnStatus.h"

namespace {

// ---- The bridge's own status vectors -----------------------------------------------------

// A message buffer larger than the 256 bytes promised, filled with a mark so that any byte
// written past them shows.
struct MarkedBuffer {
  static constexpr char Mark = '\x5a';
  char bytes[1024];
  MarkedBuffer() { std::memset(bytes, Mark, sizeof bytes); }
  std::size_t FirstWrittenFrom(std::size_t from) const {
    for (std::size_t at = from; at < sizeof bytes; ++at) {
      if (bytes[at] != Mark) {
        return at;
      }
    }
    return sizeof bytes;
  }
};

TEST(OwnStatus, YieldsEachMessageInTurnThenNothing) {
  ISC_STATUS status[StatusVectorLength];
  EXPECT_EQ(bridge::ReportOwnFailure(status, {"first message", "second message"}),
            bridge::OwnFailureCode);
  EXPECT_NE(status[1], 0) << "a failed call's status vector must carry an error code";
  const ISC_STATUS* cursor = status;
  MarkedBuffer buffer;
  auto length = bridge::InterpretOwnMessage(buffer.bytes, &cursor);
  ASSERT_TRUE(length.has_value());
  EXPECT_STREQ(buffer.bytes, "first message");
  EXPECT_EQ(*length, 13);
  EXPECT_EQ(cursor, status + 4);
  length = bridge::InterpretOwnMessage(buffer.bytes, &cursor);
  ASSERT_TRUE(length.has_value());
  EXPECT_STREQ(buffer.bytes, "second message");
  EXPECT_EQ(cursor, status + 8);
  EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, &cursor).has_value());
  EXPECT_EQ(cursor, status + 8) << "the cursor moved past the end";
  EXPECT_STREQ(buffer.bytes, "second message") << "the end changed the buffer";
}

TEST(OwnStatus, CutsALongMessageTo255BytesAsFirebirdDoesAndWritesNoFurther) {
  const std::string text(400, 'm');
  ISC_STATUS status[StatusVectorLength];
  bridge::ReportOwnFailure(status, {text});
  const ISC_STATUS* cursor = status;
  MarkedBuffer buffer;
  const auto length = bridge::InterpretOwnMessage(buffer.bytes, &cursor);
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(*length, 255);
  EXPECT_EQ(std::string(buffer.bytes), text.substr(0, 252) + "...");
  EXPECT_EQ(buffer.FirstWrittenFrom(256), sizeof buffer.bytes)
      << "a byte past the 256-byte buffer was written";
}

TEST(OwnStatus, KeepsFourMessagesWithinTheTwentyWords) {
  ISC_STATUS status[StatusVectorLength + 1];
  for (ISC_STATUS& word : status) {
    word = -7;
  }
  bridge::ReportOwnFailure(status, {"1", "2", "3", "4", "5"});
  EXPECT_EQ(status[16], 0) << "the vector does not end after four messages";
  for (int at = 17; at <= StatusVectorLength; ++at) {
    EXPECT_EQ(status[at], -7) << "word " << at << " was written";
  }
}

TEST(OwnStatus, KeepsAMessageOfExactly255Bytes) {
  const std::string text(255, 'e');
  ISC_STATUS status[StatusVectorLength];
  bridge::ReportOwnFailure(status, {text});
  const ISC_STATUS* cursor = status;
  MarkedBuffer buffer;
  EXPECT_EQ(bridge::InterpretOwnMessage(buffer.bytes, &cursor), 255);
  EXPECT_EQ(std::string(buffer.bytes), text);
}

TEST(OwnStatus, WithoutAVectorStillFailsTheCall) {
  EXPECT_EQ(bridge::ReportOwnFailure(nullptr, {"lost"}), bridge::OwnFailureCode);
}

TEST(OwnStatus, LeavesOtherVectorsToTheClientLibrary) {
  static const char stranger[] = "a text the bridge never reported";
  const ISC_STATUS lookalike[] = {1, bridge::OwnFailureCode, 2,
                                  reinterpret_cast<ISC_STATUS>(stranger), 0};
  const ISC_STATUS firebird[] = {1, 335544344, 2, reinterpret_cast<ISC_STATUS>(stranger), 0};
  const ISC_STATUS empty[] = {0};
  for (const ISC_STATUS* vector : {lookalike, firebird, empty}) {
    const ISC_STATUS* cursor = vector;
    MarkedBuffer buffer;
    EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, &cursor).has_value());
    EXPECT_EQ(cursor, vector);
    EXPECT_EQ(buffer.FirstWrittenFrom(0), sizeof buffer.bytes);
  }
  const ISC_STATUS* none = nullptr;
  MarkedBuffer buffer;
  EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, &none).has_value());
  EXPECT_FALSE(bridge::InterpretOwnMessage(buffer.bytes, nullptr).has_value());
}

// A vector as the client library fills it on a helper thread whose buffers go when it ends:
// every text it points at must outlive them, and nothing else may change.
TEST(OwnStatus, KeepsTheLibrarysTextsAfterItsBuffersAreGone) {
  char texts[] =
      "unavailable database\0host\0"
      "08001\0counted bytes";
  const auto at = [&texts](std::size_t offset) {
    return reinterpret_cast<ISC_STATUS>(texts + offset);
  };
  // An error with a string, a number and a counted string, a warning with an interpreted
  // text, and the SQLSTATE; the words after the end are the caller's and stay.
  ISC_STATUS status[StatusVectorLength] = {1,      335544375, 2,  at(0),     4,  42,     3,
                                           7,      at(32),    18, 335544382, 5,  at(21), 19,
                                           at(26), 0,         -7, -7,        -7, -7};
  ISC_STATUS before[StatusVectorLength];
  std::memcpy(before, status, sizeof status);
  bridge::KeepStatusTexts(status);
  std::memset(texts, '#', sizeof texts);
  for (int word : {0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 13, 15, 16, 17, 18, 19}) {
    EXPECT_EQ(status[word], before[word]) << "word " << word << " changed";
  }
  const auto text = [&status](int word) { return reinterpret_cast<const char*>(status[word]); };
  EXPECT_STREQ(text(3), "unavailable database");
  EXPECT_EQ(std::string(text(8), 7), "counted");
  EXPECT_STREQ(text(12), "host");
  EXPECT_STREQ(text(14), "08001");
}

TEST(OwnStatus, KeepsNothingPastTheTwentyWords) {
  char texts[] = "at the edge";
  // A counted string, numbers, then a string argument whose text would be the 21st word,
  // which is not the vector's: it is left as it is.
  ISC_STATUS status[StatusVectorLength + 1] = {3, 2, reinterpret_cast<ISC_STATUS>(texts)};
  for (int word = 3; word < StatusVectorLength - 1; word += 2) {
    status[word] = 4;
    status[word + 1] = word;
  }
  status[StatusVectorLength - 1] = 2;
  status[StatusVectorLength] = reinterpret_cast<ISC_STATUS>(texts);
  bridge::KeepStatusTexts(status);
  EXPECT_NE(status[2], reinterpret_cast<ISC_STATUS>(texts)) << "the counted string was not kept";
  EXPECT_EQ(status[StatusVectorLength], reinterpret_cast<ISC_STATUS>(texts));
  bridge::KeepStatusTexts(nullptr);
}

}  // namespace
