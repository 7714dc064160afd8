// What a long run keeps of its targets: text kept in a temporary file comes back whole and in
// order at every size around its buffer, and the digest set of the duplicate refusal tells
// texts apart and gives back where a repeated one was first seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "check/inputs/DigestSet.h"
#include "check/report/ScratchText.h"

namespace {

using check::fleet::DigestSet;
using check::monitoring::ScratchText;

// Text whose every byte tells its place, so that a piece lost, doubled or moved shows.
std::string Numbered(std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) {
    text += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  }
  return text;
}

TEST(ScratchText, GivesBackAllItWasGivenInOrder) {
  constexpr std::size_t B = ScratchText::BufferBytes;
  const struct {
    const char* Name;
    std::size_t Total;
    std::size_t Piece;
  } cases[] = {
      {"nothing", 0, 1},
      {"one byte", 1, 1},
      {"one byte short of the buffer", B - 1, 100},
      {"the buffer exactly", B, B},
      {"one byte past it, in one piece", B + 1, B + 1},
      {"several buffers in odd pieces", 5 * B + 7, 1237},
      {"pieces larger than the buffer", 3 * B + 5, 2 * B + 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    ScratchText kept;
    for (std::size_t at = 0; at < row.Total; at += row.Piece) {
      kept.Append(Numbered(at, std::min(row.Piece, row.Total - at)));
    }
    EXPECT_EQ(kept.Empty(), row.Total == 0);
    std::string back;
    std::size_t largest = 0;
    kept.ReadBack([&](std::string_view piece) {
      back += piece;
      largest = std::max(largest, piece.size());
    });
    EXPECT_EQ(back.size(), row.Total);
    EXPECT_TRUE(back == Numbered(0, row.Total)) << "the text came back changed";
    EXPECT_LE(largest, B) << "a piece larger than the buffer: the text was kept in memory";
  }
}

TEST(DigestSet, TellsTextsApartAndGivesTheFirstPlaceOfARepeat) {
  DigestSet seen;
  constexpr std::uint32_t Count = 100000;
  for (std::uint32_t i = 0; i < Count; ++i) {
    ASSERT_FALSE(seen.Insert("127.0.0.1/3050:/data/db-" + std::to_string(i) + ".fdb", i + 1))
        << "text " << i << " was taken for one seen before";
  }
  EXPECT_EQ(seen.Size(), Count);
  const struct {
    std::string Text;
    std::uint32_t FirstPlace;
  } repeats[] = {
      {"127.0.0.1/3050:/data/db-0.fdb", 1},
      {"127.0.0.1/3050:/data/db-99999.fdb", Count},
      {"127.0.0.1/3050:/data/db-4242.fdb", 4243},
  };
  for (const auto& row : repeats) {
    EXPECT_EQ(seen.Insert(row.Text, 7), row.FirstPlace) << row.Text;
  }
  EXPECT_FALSE(seen.Insert("", 9)) << "the empty text is a text like any other";
  EXPECT_EQ(seen.Insert("", 10), 9u);
  EXPECT_EQ(seen.Size(), Count + 1) << "a repeat was added";
}

}  // namespace
