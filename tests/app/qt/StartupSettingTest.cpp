// The password setting read at start-up, on a POSIX system: afterwards neither the process's
// environment, nor its original layout that /proc shows, nor a program it starts holds it,
// and the attach command still sends it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "tests/app/WindowDriver.h"
#include "tests/support/StandinAccess.h"

namespace {

// The value the test's process is started with (tests/CMakeLists.txt).
const std::string StartupPassword = "start-up-secret-7c41";

std::string ReadAll(std::FILE* stream) {
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
    text.append(chunk, got);
  }
  return text;
}

TEST(StartupSetting, IsTakenOutOfTheProcessAndStillSentByTheAttach) {
  ASSERT_STREQ(std::getenv(connection::DatabasePasswordSetting), StartupPassword.c_str())
      << "the suite must be started with the setting in its environment";
  Unit1::TakePasswordSetting();

  EXPECT_EQ(std::getenv(connection::DatabasePasswordSetting), nullptr);

  std::ifstream laidOut("/proc/self/environ", std::ios::binary);
  const std::string environ((std::istreambuf_iterator<char>(laidOut)),
                            std::istreambuf_iterator<char>());
  EXPECT_FALSE(environ.empty()) << "/proc/self/environ could not be read";
  EXPECT_EQ(environ.find(StartupPassword), std::string::npos)
      << "/proc/self/environ still shows the password";
  EXPECT_EQ(environ.find("DatabasePassword="), std::string::npos);

  std::FILE* child = popen("env", "r");
  ASSERT_NE(child, nullptr);
  const std::string childEnvironment = ReadAll(child);
  EXPECT_EQ(pclose(child), 0);
  EXPECT_NE(childEnvironment.find("PATH="), std::string::npos) << childEnvironment;
  EXPECT_EQ(childEnvironment.find("DatabasePassword"), std::string::npos)
      << "a program started afterwards inherited the setting";

  HMODULE module = LoadLibraryA("gds32.dll");
  ASSERT_NE(module, nullptr);
  const StandinAccess standin(module);
  standin.reset();
  {
    Unit1::TForm1 form;
    form.Show();
    const PressOutcome outcome = Press(*form.bAttachDb);
    EXPECT_EQ(outcome.passwordPrompts, 0) << "the setting read at start-up answers";
    EXPECT_TRUE(outcome.errorBoxes.empty());
    ASSERT_EQ(standin.attachCount(), 1);
    const StandinAttachRecord& call = *standin.attachRecord(0);
    const std::size_t userLength = call.Parameters[2];
    const std::size_t passwordLength = call.Parameters[4 + userLength];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.Parameters) + 5 + userLength,
                          passwordLength),
              StartupPassword);
  }
  FreeLibrary(module);
}

}  // namespace
