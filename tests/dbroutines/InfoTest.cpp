// GetDatabaseVersion and GetDatabaseSite: the query and the fixed positions read.
#include "StandinFixture.h"

namespace {

class InfoTest : public StandinTest {};

// An answer as the library writes it: item, 2-byte length, string count, then
// length-prefixed strings.
std::string Answer(unsigned char item, std::initializer_list<std::string> strings) {
  std::string data(1, static_cast<char>(strings.size()));
  for (const std::string& text : strings) {
    data += static_cast<char>(text.size());
    data += text;
  }
  std::string answer(1, static_cast<char>(item));
  answer += static_cast<char>(data.size() & 0xff);
  answer += static_cast<char>(data.size() >> 8);
  return answer + data + '\x01';
}

void ScriptInfo(unsigned char item, const std::string& answer) {
  standin_script_info(item, answer.data(), static_cast<int>(answer.size()));
}

TEST_F(InfoTest, VersionQueryAsksForItem12OnTheStoredHandle) {
  Attach();
  ScriptInfo(isc_info_version, Answer(isc_info_version, {"LI-V6.3.11.33637 Firebird 3.0"}));
  EXPECT_EQ(Unit1::GetDatabaseVersion(), "LI-V6.3.11.33637 Firebird 3.0");
  ASSERT_EQ(standin_info_count(), 1);
  const StandinInfoRecord& call = *standin_info_record(0);
  EXPECT_EQ(call.DatabaseHandleAddress, &Unit1::DatabaseHandle);
  EXPECT_EQ(call.DatabaseHandle, Unit1::DatabaseHandle);
  EXPECT_EQ(call.ItemLength, 1);
  EXPECT_EQ(call.Items[0], isc_info_version);
  EXPECT_EQ(call.BufferLength, 1024);
}

TEST_F(InfoTest, LongestVersionComesBackWhole) {
  Attach();
  const std::string version(255, 'v');
  ScriptInfo(isc_info_version, Answer(isc_info_version, {version}));
  EXPECT_EQ(Unit1::GetDatabaseVersion(), version);
}

class SiteAfterFileName : public StandinTest, public testing::WithParamInterface<int> {};

TEST_P(SiteAfterFileName, SkipsTheFileNameWhateverItsLength) {
  Attach();
  ScriptInfo(isc_info_db_id,
             Answer(isc_info_db_id,
                    {std::string(static_cast<std::size_t>(GetParam()), 'f'), "dbhost.example"}));
  EXPECT_EQ(Unit1::GetDatabaseSite(), "dbhost.example");
  EXPECT_EQ(standin_info_record(0)->Items[0], isc_info_db_id);
}

INSTANTIATE_TEST_SUITE_P(FileNameLengths, SiteAfterFileName, testing::Values(0, 1, 254, 255));

TEST_F(InfoTest, LongestSiteAfterLongestFileNameComesBackWhole) {
  Attach();
  const std::string site(255, 's');
  ScriptInfo(isc_info_db_id, Answer(isc_info_db_id, {std::string(255, 'f'), site}));
  EXPECT_EQ(Unit1::GetDatabaseSite(), site);
}

TEST_F(InfoTest, ZeroByteInsideAStringCutsItShort) {
  Attach();
  ScriptInfo(isc_info_version, Answer(isc_info_version, {std::string("LI-V6\0junk", 10)}));
  ScriptInfo(isc_info_db_id, Answer(isc_info_db_id, {"/db/a.gdb", std::string("host\0junk", 9)}));
  EXPECT_EQ(Unit1::GetDatabaseVersion(), "LI-V6");
  EXPECT_EQ(Unit1::GetDatabaseSite(), "host");
}

TEST_F(InfoTest, ShortAnswerReadsZerosNotStaleBytes) {
  Attach();
  // Fill the stack with a long answer first, then have the library write only the header and
  // a length that promises more than it wrote.
  ScriptInfo(isc_info_version, Answer(isc_info_version, {std::string(255, 'v')}));
  Unit1::GetDatabaseVersion();
  ScriptInfo(isc_info_version, std::string("\x0c\x0c\x00\x01\x0a", 5));
  EXPECT_EQ(Unit1::GetDatabaseVersion(), "");
}

TEST_F(InfoTest, RefusedQueryRaisesTheLibrarysText) {
  // No attachment: DatabaseHandle is still 0.
  EXPECT_EQ(RaisedMessage([] { Unit1::GetDatabaseVersion(); }),
            "invalid database handle (no active connection)");
  standin_reset();
  Attach();
  standin_script_result(StandinDatabaseInfo, 335544345);
  ScriptMessages({"connection lost to database"});
  EXPECT_EQ(RaisedMessage([] { Unit1::GetDatabaseSite(); }), "connection lost to database");
}

}  // namespace
