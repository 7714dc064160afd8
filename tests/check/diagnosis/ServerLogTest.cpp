// The server log's entries of an attach's time, read from a log's end as Firebird writes it.
#include <gtest/gtest.h>

#include <ctime>

#include "check/diagnosis/ServerLog.h"

namespace check::diagnosis {
namespace {

std::time_t LocalTime(int hour, int minute, int second) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 17;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

TEST(ServerLog, OnlyTheEntriesOfTheTimeAreQuotedWithoutTheirTabs) {
  const std::string log =
      "ill entry\tcut short\n\tof an earlier entry\n\n"
      "vm\tThu Dec 17 23:00:37 2026\n\tsetsockopt: error setting IPV6_V6ONLY to 0\n\n\n"
      "vm\tThu Dec 17 23:00:54 2026\n\tAuthentication error\n"
      "\tI/O error during \"open\" operation for file \"/srv/sec.fdb\"\n"
      "\tNo such file or directory\n\n\n"
      "vm\tThu Dec 17 23:01:30 2026\n\tlater\n";
  const std::vector<std::string> lines =
      LogLinesBetween(log, LocalTime(23, 0, 53), LocalTime(23, 0, 56));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Authentication error",
                       "I/O error during \"open\" operation for file \"/srv/sec.fdb\"",
                       "No such file or directory"}));
  EXPECT_TRUE(LogLinesBetween(log, LocalTime(22, 0, 0), LocalTime(22, 59, 0)).empty());
  // A tail that starts inside an entry quotes nothing of it.
  EXPECT_TRUE(LogLinesBetween("\tof an entry cut short\n", 0, LocalTime(23, 59, 0)).empty());
}

}  // namespace
}  // namespace check::diagnosis
