// The Winelib bridge's entrances that the programs never call, called from a 64-bit Windows
// program on the embedded sample database: the variable argument list of
// isc_start_transaction, and the date conversions, whose Windows struct tm is shorter than the
// C library's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <ctime>
#include <string>

#include "interface/ClientInterface.h"

namespace {

// The program's fixed path, which the bridge maps into drive d: beside it.
constexpr const char* SampleDatabase =
    "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb";

struct Bridge {
  Bridge() : module(LoadLibraryA("gds32.dll")) {}
  ~Bridge() {
    if (module != nullptr) {
      FreeLibrary(module);
    }
  }
  template <typename T>
  T Find(const char* name) const {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module;
};

// The status vector's first code, or 0.
ISC_STATUS Code(const StatusVector& status) { return status[0] == 1 ? status[1] : 0; }

TEST(WinelibEntrances, StartTransactionReadsTheWindowsVariableArguments) {
  const Bridge bridge;
  ASSERT_NE(bridge.module, nullptr) << "LoadLibraryA(gds32.dll): error " << GetLastError();
  const auto attach = bridge.Find<isc_attach_database_t>("isc_attach_database");
  const auto start = bridge.Find<isc_start_transaction_t>("isc_start_transaction");
  const auto commit = bridge.Find<isc_commit_transaction_t>("isc_commit_transaction");
  const auto detach = bridge.Find<isc_detach_database_t>("isc_detach_database");
  ASSERT_TRUE(attach && start && commit && detach);

  StatusVector status{};
  isc_db_handle database = 0;
  const char parameters[] = {isc_dpb_version1, isc_dpb_user_name, 6, 's', 'y', 's', 'd', 'b', 'a'};
  ASSERT_EQ(attach(status, 0, SampleDatabase, &database, sizeof parameters, parameters), 0)
      << Code(status);
  isc_tr_handle transaction = 0;
  // A parameter length of 0 with no parameters takes the engine's defaults.
  EXPECT_EQ(start(status, &transaction, 1, &database, 0, nullptr), 0) << Code(status);
  EXPECT_NE(transaction, 0u);
  EXPECT_EQ(commit(status, &transaction), 0) << Code(status);
  // A count of 0 reaches Firebird with no blocks, which it refuses in its own words.
  isc_tr_handle none = 0;
  EXPECT_NE(start(status, &none, 0), 0);
  EXPECT_NE(Code(status), 0);
  EXPECT_EQ(detach(status, &database), 0) << Code(status);
}

TEST(WinelibEntrances, DatesRoundTripThroughTheWindowsStructTm) {
  const Bridge bridge;
  ASSERT_NE(bridge.module, nullptr) << "LoadLibraryA(gds32.dll): error " << GetLastError();
  const auto encode = bridge.Find<isc_encode_date_t>("isc_encode_date");
  const auto decode = bridge.Find<isc_decode_date_t>("isc_decode_date");
  ASSERT_TRUE(encode && decode);
  static_assert(sizeof(std::tm) == 36, "the Windows struct tm");

  std::tm given{};
  given.tm_year = 126;  // 2026
  given.tm_mon = 11;
  given.tm_mday = 17;
  given.tm_hour = 12;
  given.tm_min = 30;
  given.tm_sec = 45;
  unsigned char quad[8] = {};
  encode(&given, reinterpret_cast<ISC_QUAD*>(quad));
  // Days since 1858-11-17: 2026-12-17 is day 61391.
  std::int32_t days = 0;
  std::memcpy(&days, quad, sizeof days);
  EXPECT_EQ(days, 61391);

  // The decoded time lands in the 36 bytes of the Windows struct and not one byte past them.
  struct {
    std::tm time;
    unsigned char after[32];
  } decoded;
  std::memset(&decoded, 0x5A, sizeof decoded);
  decode(reinterpret_cast<const ISC_QUAD*>(quad), &decoded.time);
  EXPECT_EQ(decoded.time.tm_year, 126);
  EXPECT_EQ(decoded.time.tm_mon, 11);
  EXPECT_EQ(decoded.time.tm_mday, 17);
  EXPECT_EQ(decoded.time.tm_hour, 12);
  EXPECT_EQ(decoded.time.tm_min, 30);
  EXPECT_EQ(decoded.time.tm_sec, 45);
  EXPECT_EQ(decoded.time.tm_wday, 4) << "a Thursday";
  for (unsigned char byte : decoded.after) {
    ASSERT_EQ(byte, 0x5A) << "the bridge wrote past the caller's struct tm";
  }
}

}  // namespace
