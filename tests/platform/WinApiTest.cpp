// Tests of the Windows-shaped loading calls. Each suite runs in its own process, from a
// folder that holds (or lacks) a gds32.dll beside the test program, with the complete
// stand-in also on the loader's usual path.
#include <gtest/gtest.h>

#include <string>

#include "ModuleProbe.h"
#include "platform/DynamicLoading.h"
#include "platform/LoadError.h"

namespace {

// The loader's reason for the failure just seen. POSIX keeps dlerror()'s text and no code;
// Windows words the thread's last error, which must be read before any other system call.
struct Reason {
  std::string text;
  unsigned long code;
};
Reason ReasonNow() {
  const unsigned long code = platform::LastLoadErrorCode();
  return {platform::LastLoadError(), code};
}

// Checks a failed load's reason: on POSIX the dlerror() text contains `posixText`; on Windows
// the system's code is `windowsCode` (0: any non-zero code) and it has a text.
void ExpectReason(const Reason& reason, const char* posixText, unsigned long windowsCode) {
#if defined(_WIN32)
  static_cast<void>(posixText);
  if (windowsCode != 0) {
    EXPECT_EQ(reason.code, windowsCode) << "reason: " << reason.text;
  } else {
    EXPECT_NE(reason.code, 0u) << "reason: " << reason.text;
  }
  EXPECT_FALSE(reason.text.empty()) << "code " << reason.code;
#else
  static_cast<void>(windowsCode);
  EXPECT_NE(reason.text.find(posixText), std::string::npos)
      << "the reason \"" << reason.text << "\" should contain \"" << posixText << "\"";
  EXPECT_EQ(reason.code, 0u) << "the POSIX loader gives no code";
#endif
}

// After a successful load the POSIX reason is empty; Windows keeps no reason to clear.
void ExpectNoReasonAfterSuccess() {
#if !defined(_WIN32)
  EXPECT_EQ(platform::LastLoadError(), "") << "a successful load clears the reason";
#endif
}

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
  ExpectReason(ReasonNow(), "no-such-library.dll: cannot open shared object file", 126);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  const HMODULE module = LoadLibraryA("gds32.dll");
  ASSERT_NE(module, nullptr);
  ExpectNoReasonAfterSuccess();
  EXPECT_EQ(GetProcAddress(module, "isc_no_such_call"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

// Beside the program: a file named gds32.dll that is not a library. On the path: the complete
// stand-in, which Windows would not go on to find either.
TEST(BesideNonLibrary, FileThatIsNotALibraryFailsTheLoad) {
  EXPECT_EQ(LoadLibraryA("gds32.dll"), nullptr);
  // The reason names the file beside the program, not the library on the path.
  const Reason reason = ReasonNow();
  ExpectReason(reason, "/beside_not_a_library/gds32.dll: invalid ELF header", 0);
  EXPECT_FALSE(IsModuleLoaded("gds32.dll"));

  // The next load's reason replaces this one.
  const std::string path = std::string(STANDIN_DIR) + "/complete/gds32.dll";
  const HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr);
  ExpectNoReasonAfterSuccess();
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
