// The information-answer reader: the items it finds and where it stops, and the counted strings
// it reads inside an item.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interface/ClientInterface.h"
#include "interface/InfoAnswer.h"

namespace {

// A table row's test name: the row's own name.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

using buffers::InfoAnswerEnd;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int byte : bytes) {
    text += static_cast<char>(byte);
  }
  return text;
}

// An item's answer: code, 2-byte little-endian length, data.
std::string Item(unsigned char code, const std::string& data) {
  return Bytes({code, static_cast<int>(data.size() & 0xff), static_cast<int>(data.size() >> 8)}) +
         data;
}

std::string Text(std::span<const unsigned char> data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

const char* EndName(InfoAnswerEnd end) {
  switch (end) {
    case InfoAnswerEnd::NotYet:
      return "not yet";
    case InfoAnswerEnd::EndItem:
      return "end item";
    case InfoAnswerEnd::Truncated:
      return "truncated";
    case InfoAnswerEnd::BufferEnd:
      return "buffer end";
  }
  return "?";
}

// ---- Items and the answer's end ----------------------------------------------------------------

struct Found {
  unsigned char code;
  std::size_t statedLength;
  std::string data;  // what lies inside the buffer
};

struct AnswerCase {
  const char* name;
  std::string answer;
  std::vector<Found> items;
  InfoAnswerEnd end;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, GiveEachItemInOrderAndSayWhyTheyEnd) {
  const AnswerCase& c = GetParam();
  // A copy of exactly the answer's size, so that AddressSanitizer sees any read past it.
  const std::vector<unsigned char> buffer(c.answer.begin(), c.answer.end());
  buffers::InfoAnswerReader reader(buffer);
  EXPECT_EQ(reader.End(), InfoAnswerEnd::NotYet);
  std::size_t index = 0;
  while (const std::optional<buffers::InfoItem> item = reader.Next()) {
    ASSERT_LT(index, c.items.size())
        << c.name << ": an item more than expected, code " << static_cast<int>(item->Code);
    const Found& expected = c.items[index];
    EXPECT_EQ(item->Code, expected.code) << c.name << ", item " << index;
    EXPECT_EQ(item->StatedLength, expected.statedLength) << c.name << ", item " << index;
    EXPECT_EQ(Text(item->Data), expected.data) << c.name << ", item " << index;
    EXPECT_EQ(item->IsWhole(), expected.data.size() == expected.statedLength)
        << c.name << ", item " << index;
    ++index;
  }
  EXPECT_EQ(index, c.items.size()) << c.name << ": items found";
  EXPECT_STREQ(EndName(reader.End()), EndName(c.end)) << c.name;
  EXPECT_FALSE(reader.Next().has_value()) << c.name << ": an ended answer stays ended";
  EXPECT_STREQ(EndName(reader.End()), EndName(c.end)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    testing::Values(
        AnswerCase{"Empty", "", {}, InfoAnswerEnd::BufferEnd},
        AnswerCase{"EndItemOnly", Bytes({isc_info_end}), {}, InfoAnswerEnd::EndItem},
        AnswerCase{"TwoItemsThenEnd",
                   Item(62, "\x03") + Item(14, Bytes({0, 0x20, 0, 0})) + Bytes({isc_info_end}) +
                       Item(12, "after the end"),
                   {{62, 1, "\x03"}, {14, 4, Bytes({0, 0x20, 0, 0})}},
                   InfoAnswerEnd::EndItem},
        AnswerCase{"TruncationItem",
                   Item(62, "\x03") + Bytes({isc_info_truncated}),
                   {{62, 1, "\x03"}},
                   InfoAnswerEnd::Truncated},
        AnswerCase{
            "EmptyItem", Item(4, "") + Bytes({isc_info_end}), {{4, 0, ""}}, InfoAnswerEnd::EndItem},
        AnswerCase{"NoEndItem", Item(62, "\x03"), {{62, 1, "\x03"}}, InfoAnswerEnd::BufferEnd},
        AnswerCase{"HeaderCutAfterItsCode",
                   Item(62, "\x03") + Bytes({12}),
                   {{62, 1, "\x03"}},
                   InfoAnswerEnd::BufferEnd},
        AnswerCase{"HeaderCutInItsLength", Bytes({12, 5}), {}, InfoAnswerEnd::BufferEnd},
        AnswerCase{"LengthPastTheBuffer",
                   Bytes({12, 9, 0, 1, 3, 'a', 'b'}),
                   {{12, 9, Bytes({1, 3, 'a', 'b'})}},
                   InfoAnswerEnd::BufferEnd},
        AnswerCase{"LengthHighByteCounts",
                   Bytes({12, 0, 1}) + std::string(256, 'v'),
                   {{12, 256, std::string(256, 'v')}},
                   InfoAnswerEnd::BufferEnd},
        AnswerCase{"LongestLengthWhole",
                   Item(12, std::string(65535, 'v')) + Bytes({1}),
                   {{12, 65535, std::string(65535, 'v')}},
                   InfoAnswerEnd::EndItem},
        AnswerCase{"LongestLengthCut",
                   Bytes({12, 255, 255}) + std::string(1021, 'v'),
                   {{12, 65535, std::string(1021, 'v')}},
                   InfoAnswerEnd::BufferEnd},
        // A 0 byte is data like any other; only an item's code byte can end the answer.
        AnswerCase{"ZeroBytesInData",
                   Item(4, Bytes({1, 1, 0})) + Bytes({isc_info_end}),
                   {{4, 3, Bytes({1, 1, 0})}},
                   InfoAnswerEnd::EndItem}),
    CaseName<AnswerCase>);

// ---- Counted strings ---------------------------------------------------------------------------

struct StringsCase {
  const char* name;
  std::string data;
  bool read;  // false: not even the count byte
  std::size_t count;
  std::vector<std::string> texts;
  bool overrun;
};

void PrintTo(const StringsCase& c, std::ostream* out) { *out << c.name; }

class Strings : public testing::TestWithParam<StringsCase> {};

TEST_P(Strings, AreReadOnlyWithinTheDataAndTheCount) {
  const StringsCase& c = GetParam();
  const std::vector<unsigned char> data(c.data.begin(), c.data.end());
  const std::optional<buffers::CountedStrings> strings = buffers::ReadCountedStrings(data);
  ASSERT_EQ(strings.has_value(), c.read) << c.name;
  if (!strings) {
    return;
  }
  EXPECT_EQ(strings->Count, c.count) << c.name;
  EXPECT_EQ(std::vector<std::string>(strings->Texts.begin(), strings->Texts.end()), c.texts)
      << c.name;
  EXPECT_EQ(strings->Overrun, c.overrun) << c.name;
  for (std::string_view text : strings->Texts) {
    const auto* first = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_TRUE(first >= data.data() && first + text.size() <= data.data() + data.size())
        << c.name << ": a text lies inside the data";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Strings,
    testing::Values(
        StringsCase{"Empty", "", false, 0, {}, false},
        StringsCase{"NoStrings", Bytes({0}), true, 0, {}, false},
        StringsCase{
            "TwoStrings", Bytes({2, 3, 'a', 'b', 'c', 2, 'd', 'e'}), true, 2, {"abc", "de"}, false},
        StringsCase{"EmptyString", Bytes({2, 0, 1, 'x'}), true, 2, {"", "x"}, false},
        StringsCase{"ZeroBytesKept",
                    Bytes({1, 4, 'a', 0, 'b', 0}),
                    true,
                    1,
                    {std::string("a\0b\0", 4)},
                    false},
        // The engine caps a long answer but keeps its count.
        StringsCase{"CountBeyondTheData", Bytes({3, 1, 'a'}), true, 3, {"a"}, false},
        StringsCase{"BytesAfterTheCountedOnes", Bytes({1, 1, 'a', 7, 7, 7}), true, 1, {"a"}, false},
        StringsCase{"FirstLengthPastTheData", Bytes({1, 9, 'a', 'b', 'c'}), true, 1, {}, true},
        StringsCase{
            "SecondLengthPastTheData", Bytes({2, 1, 'a', 5, 'b', 'c'}), true, 2, {"a"}, true},
        StringsCase{"LongestString",
                    Bytes({1, 255}) + std::string(255, 's'),
                    true,
                    1,
                    {std::string(255, 's')},
                    false},
        StringsCase{"LongestStringOneByteShort",
                    Bytes({1, 255}) + std::string(254, 's'),
                    true,
                    1,
                    {},
                    true},
        StringsCase{"LargestCount", Bytes({255}) + std::string(255, '\0'), true, 255,
                    std::vector<std::string>(255, ""), false}),
    CaseName<StringsCase>);

}  // namespace
