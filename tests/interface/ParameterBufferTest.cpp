// The parameter-buffer builder: the bytes it lays down, the buffers it takes to add to, and its
// search for an item.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interface/ClientInterface.h"
#include "interface/ParameterBuffer.h"

namespace {

// A table row's test name: the row's own name.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

using buffers::ParameterBuffer;

std::string Buffer(std::initializer_list<int> bytes) {
  std::string buffer;
  for (int byte : bytes) {
    buffer += static_cast<char>(byte);
  }
  return buffer;
}

// The bytes as numbers, so that a failure shows each one.
std::vector<int> Shown(const std::string& bytes) {
  std::vector<int> shown;
  for (char c : bytes) {
    shown.push_back(static_cast<unsigned char>(c));
  }
  return shown;
}

struct Text {
  unsigned char Tag;
  std::string Value;
};
struct Number {
  unsigned char Tag;
  std::uint32_t Value;
};
using Item = std::variant<Text, Number>;

// ---- What the builder lays down ----------------------------------------------------------------

struct BuildCase {
  const char* name;
  std::vector<Item> items;
  std::string expected;
};

void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.name; }

class Built : public testing::TestWithParam<BuildCase> {};

TEST_P(Built, HoldsTheVersionByteThenEachItemInOrder) {
  const BuildCase& c = GetParam();
  ParameterBuffer buffer;
  for (const Item& item : c.items) {
    if (const auto* text = std::get_if<Text>(&item)) {
      buffer.AddText(text->Tag, text->Value);
    } else {
      const auto& number = std::get<Number>(item);
      buffer.AddNumber(number.Tag, number.Value);
    }
  }
  EXPECT_EQ(Shown(buffer.Bytes()), Shown(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Built,
    testing::Values(
        BuildCase{"VersionOnly", {}, Buffer({1})},
        BuildCase{"UserAndPassword",
                  {Text{isc_dpb_user_name, "SY"}, Text{isc_dpb_password, "x"}},
                  Buffer({1, 28, 2, 'S', 'Y', 29, 1, 'x'})},
        BuildCase{"EmptyValueKeepsItsTag", {Text{isc_dpb_password, ""}}, Buffer({1, 29, 0})},
        BuildCase{"ZeroBytesPassUnchanged",
                  {Text{isc_dpb_user_name, std::string("a\0b", 3)}},
                  Buffer({1, 28, 3, 'a', 0, 'b'})},
        BuildCase{"LongestValue",
                  {Text{isc_dpb_user_name, std::string(255, 'u')}},
                  Buffer({1, 28, 255}) + std::string(255, 'u')},
        BuildCase{"NumberLeastSignificantFirst",
                  {Number{isc_dpb_connect_timeout, 0x12345678u}},
                  Buffer({1, 57, 4, 0x78, 0x56, 0x34, 0x12})},
        BuildCase{
            "NumberZero", {Number{isc_dpb_connect_timeout, 0}}, Buffer({1, 57, 4, 0, 0, 0, 0})},
        BuildCase{"LargestNumber",
                  {Number{isc_dpb_connect_timeout, 0xffffffffu}},
                  Buffer({1, 57, 4, 255, 255, 255, 255})},
        BuildCase{"TextsThenNumber",
                  {Text{isc_dpb_user_name, "S"}, Text{isc_dpb_password, "pw"},
                   Number{isc_dpb_connect_timeout, 300}},
                  Buffer({1, 28, 1, 'S', 29, 2, 'p', 'w', 57, 4, 0x2c, 1, 0, 0})}),
    CaseName<BuildCase>);

TEST(ParameterBuffer, RefusesAValueOverTheLimitAndLeavesTheBufferAsItWas) {
  ParameterBuffer buffer;
  buffer.AddText(isc_dpb_user_name, "S");
  const std::string before = buffer.Bytes();
  EXPECT_THROW(buffer.AddText(isc_dpb_password, std::string(256, 'p')), std::length_error);
  EXPECT_EQ(Shown(buffer.Bytes()), Shown(before));
}

// ---- Buffers given to add to -------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string given;
  bool readable;
  bool hasTimeout;  // when readable: whether it holds a connect timeout
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class Given : public testing::TestWithParam<ReadCase> {};

TEST_P(Given, IsTakenOnlyWhenItsItemsRunExactlyToItsEnd) {
  const ReadCase& c = GetParam();
  // A copy of exactly the buffer's size, so that AddressSanitizer sees any read past it.
  const std::vector<char> given(c.given.begin(), c.given.end());
  std::optional<ParameterBuffer> buffer =
      ParameterBuffer::ReadBuffer(std::string_view(given.data(), given.size()));
  ASSERT_EQ(buffer.has_value(), c.readable) << c.name;
  if (!buffer) {
    return;
  }
  EXPECT_EQ(Shown(buffer->Bytes()), Shown(c.given)) << "a buffer taken is kept byte for byte";
  EXPECT_EQ(buffer->HasItem(isc_dpb_connect_timeout), c.hasTimeout) << c.name;
  buffer->AddNumber(isc_dpb_connect_timeout, 2);
  EXPECT_EQ(Shown(buffer->Bytes()), Shown(c.given + Buffer({57, 4, 2, 0, 0, 0})))
      << "an item is added after the given ones";
  EXPECT_TRUE(buffer->HasItem(isc_dpb_connect_timeout));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Given,
    testing::Values(
        ReadCase{"VersionOnly", Buffer({1}), true, false},
        ReadCase{"UserItem", Buffer({1, 28, 2, 'S', 'Y'}), true, false},
        ReadCase{"EmptyValue", Buffer({1, 29, 0}), true, false},
        ReadCase{"TimeoutAfterUser", Buffer({1, 28, 1, 'S', 57, 4, 9, 0, 0, 0}), true, true},
        // The timeout's tag inside another item's value is no timeout item.
        ReadCase{"TimeoutTagAsAValueByte", Buffer({1, 28, 2, 57, 4}), true, false},
        ReadCase{"LongestValue", Buffer({1, 28, 255}) + std::string(255, 'u'), true, false},
        ReadCase{"Empty", "", false, false},
        ReadCase{"AnotherVersion", Buffer({2, 28, 1, 'S'}), false, false},
        ReadCase{"TagWithoutItsLength", Buffer({1, 28}), false, false},
        ReadCase{"TimeoutTagWithoutItsLength", Buffer({1, 57}), false, false},
        ReadCase{"ValuePastTheEnd", Buffer({1, 28, 9, 'S'}), false, false},
        ReadCase{"LongestValueOneByteShort", Buffer({1, 28, 255}) + std::string(254, 'u'), false,
                 false}),
    CaseName<ReadCase>);

}  // namespace
