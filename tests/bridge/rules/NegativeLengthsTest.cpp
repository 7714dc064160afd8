// The refusal of a call for its first negative length.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "clientlib/bridge/rules/NegativeLengths.h"

namespace {

struct LengthCase {
  long first;
  long second;
  std::string refusal;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.first << ", " << c.second; }

class Lengths : public testing::TestWithParam<LengthCase> {};

TEST_P(Lengths, AreRefusedWhenNegative) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(bridge::NegativeLengthRefusal(
                "isc_database_info", {{"item-list length", c.first}, {"buffer length", c.second}}),
            c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lengths,
    testing::Values(LengthCase{0, 0, ""}, LengthCase{1, 32767, ""},
                    LengthCase{-1, 1024,
                               "isc_database_info was given a negative item-list length (-1), "
                               "which the client library cannot take."},
                    LengthCase{1, -32768,
                               "isc_database_info was given a negative buffer length (-32768), "
                               "which the client library cannot take."},
                    LengthCase{-2, -3,
                               "isc_database_info was given a negative item-list length (-2), "
                               "which the client library cannot take."}));

}  // namespace
