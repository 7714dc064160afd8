// A database file's header page read from bytes, and the version that wrote each structure.
#include <gtest/gtest.h>

#include <string>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/diagnosis/WireProbe.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {
namespace {

TEST(DatabaseFile, ReadsTheHeaderPageFromBytes) {
  std::vector<std::uint8_t> page(2 * 4096, 0);
  page[0] = 1;
  page[16] = 0x00;
  page[17] = 0x10;  // 4096
  page[18] = 0x0B;
  page[19] = 0x80;  // 0x800B: ODS 11
  page[64] = 2;     // minor 2
  page[4096] = 2;   // the page inventory page
  page[4096 + 24] = 40;
  const auto header = ReadHeaderPage(page);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->PageSize, 4096);
  EXPECT_EQ(header->OdsMajor, 11);
  EXPECT_EQ(header->OdsMinor, 2);
  EXPECT_TRUE(header->FirebirdOds);
  EXPECT_EQ(header->PagesInUse.value_or(0), 40u);
  EXPECT_EQ(FirebirdVersionForOds(11, 2).value_or(""), "2.5");

  auto odd = page;
  odd[17] = 0x11;  // 4352 is no page size
  EXPECT_FALSE(ReadHeaderPage(odd));
  auto data = page;
  data[0] = 5;  // a data page
  EXPECT_FALSE(ReadHeaderPage(data));
  EXPECT_FALSE(ReadHeaderPage({1, 0, 0}));
}

TEST(DatabaseFile, NamesTheVersionOfEachStructure) {
  const std::pair<std::pair<int, int>, const char*> table[] = {
      {{11, 0}, "2.0"}, {{11, 1}, "2.1"}, {{11, 2}, "2.5"}, {{12, 0}, "3.0"}, {{13, 0}, "4.0"}};
  for (const auto& [ods, version] : table) {
    EXPECT_EQ(FirebirdVersionForOds(ods.first, ods.second).value_or("none"), version);
  }
  EXPECT_FALSE(FirebirdVersionForOds(9, 0));
}

}  // namespace
}  // namespace check::diagnosis
