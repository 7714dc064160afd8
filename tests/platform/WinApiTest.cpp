// Tests of the Windows-shaped loading calls. Each suite runs in its own process, from a
// folder that holds (or lacks) a gds32.dll beside the test program, with the complete
// stand-in also on the loader's usual path.
#include <gtest/gtest.h>

#include <string>

#include "ModuleProbe.h"
#include "WinApi.h"

namespace {

bool ExportsFree(HMODULE module) { return GetProcAddress(module, "isc_free") != nullptr; }

// Beside the program: the stand-in that lacks isc_free. On the path: the complete one.
TEST(BesideLibrary, BareNameFindsTheLibraryBesideTheProgramFirst) {
  const HMODULE module = LoadLibraryA("gds32.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "isc_attach_database"), nullptr);
  EXPECT_FALSE(ExportsFree(module)) << "the complete library on the path was loaded instead";
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(BesideLibrary, NameWithASlashIsUsedAsItStands) {
  const std::string path = std::string(STANDIN_DIR) + "/complete/gds32.dll";
  const HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(ExportsFree(module));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(BesideLibrary, EveryLoadCountsOneReference) {
  const HMODULE first = LoadLibraryA("gds32.dll");
  const HMODULE second = LoadLibraryA("gds32.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second) << "the same module comes back";
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(IsModuleLoaded("gds32.dll")) << "one reference is left";
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_FALSE(IsModuleLoaded("gds32.dll"));
}

TEST(BesideLibrary, NullAndMissingAreReportedAsFailures) {
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetProcAddress(nullptr, "isc_attach_database"), nullptr);
  EXPECT_EQ(LoadLibraryA("no-such-library.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  const HMODULE module = LoadLibraryA("gds32.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "isc_no_such_call"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

// Beside the program: a file named gds32.dll that is not a library. On the path: the complete
// stand-in, which Windows would not go on to find either.
TEST(BesideNonLibrary, FileThatIsNotALibraryFailsTheLoad) {
  EXPECT_EQ(LoadLibraryA("gds32.dll"), nullptr);
  EXPECT_FALSE(IsModuleLoaded("gds32.dll"));
}

}  // namespace
