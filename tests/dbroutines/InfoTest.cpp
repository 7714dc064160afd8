// GetDatabaseVersion and GetDatabaseSite: the query and the fixed positions read.
#include "interface/ClientCodes.h"
#include "tests/dbroutines/StandinFixture.h"

namespace {

class InfoTest : public StandinTest {};

std::string Answer(unsigned char item, std::initializer_list<std::string> strings) {
  return StandinInfoAnswer(item, strings);
}

void ScriptInfo(unsigned char item, const std::string& answer) {
  standin_script_info(item, answer.data(), static_cast<int>(answer.size()));
}

TEST_F(InfoTest, VersionQueryAsksForItem12OnTheStoredHandle) {
  Attach();
  ScriptInfo(isc_info_version, Answer(isc_info_version, {"LI-V6.3.11.33637 Firebird 3.0"}));
  EXPECT_EQ(dbroutines::GetDatabaseVersion(), "LI-V6.3.11.33637 Firebird 3.0");
  ASSERT_EQ(standin_info_count(), 1);
  const StandinInfoRecord& call = *standin_info_record(0);
  EXPECT_EQ(call.DatabaseHandleAddress, &dbroutines::DatabaseHandle);
  EXPECT_EQ(call.DatabaseHandle, dbroutines::DatabaseHandle);
  EXPECT_EQ(call.ItemLength, 1);
  EXPECT_EQ(call.Items[0], isc_info_version);
  EXPECT_EQ(call.BufferLength, 1024);
}

TEST_F(InfoTest, LongestVersionComesBackWhole) {
  Attach();
  const std::string version(255, 'v');
  ScriptInfo(isc_info_version, Answer(isc_info_version, {version}));
  EXPECT_EQ(dbroutines::GetDatabaseVersion(), version);
}

class SiteAfterFileName : public StandinTest, public testing::WithParamInterface<int> {};

TEST_P(SiteAfterFileName, SkipsTheFileNameWhateverItsLength) {
  Attach();
  ScriptInfo(isc_info_db_id,
             Answer(isc_info_db_id,
                    {std::string(static_cast<std::size_t>(GetParam()), 'f'), "dbhost.example"}));
  EXPECT_EQ(dbroutines::GetDatabaseSite(), "dbhost.example");
  EXPECT_EQ(standin_info_record(0)->Items[0], isc_info_db_id);
}

INSTANTIATE_TEST_SUITE_P(FileNameLengths, SiteAfterFileName, testing::Values(0, 1, 254, 255));

TEST_F(InfoTest, LongestSiteAfterLongestFileNameComesBackWhole) {
  Attach();
  const std::string site(255, 's');
  ScriptInfo(isc_info_db_id, Answer(isc_info_db_id, {std::string(255, 'f'), site}));
  EXPECT_EQ(dbroutines::GetDatabaseSite(), site);
}

TEST_F(InfoTest, ZeroByteInsideAStringCutsItShort) {
  Attach();
  ScriptInfo(isc_info_version, Answer(isc_info_version, {std::string("LI-V6\0junk", 10)}));
  ScriptInfo(isc_info_db_id, Answer(isc_info_db_id, {"/db/a.gdb", std::string("host\0junk", 9)}));
  EXPECT_EQ(dbroutines::GetDatabaseVersion(), "LI-V6");
  EXPECT_EQ(dbroutines::GetDatabaseSite(), "host");
}

TEST_F(InfoTest, ShortAnswerReadsZerosNotStaleBytes) {
  Attach();
  // Fill the stack with a long answer first, then have the library write only the header and
  // a length that promises more than it wrote.
  ScriptInfo(isc_info_version, Answer(isc_info_version, {std::string(255, 'v')}));
  dbroutines::GetDatabaseVersion();
  ScriptInfo(isc_info_version, std::string("\x0c\x0c\x00\x01\x0a", 5));
  EXPECT_EQ(dbroutines::GetDatabaseVersion(), "");
}

// Answers that end before the string asked for: the routine reads nothing past its item's
// length and count, and says the text is missing.
struct CutShortCase {
  const char* name;
  unsigned char item;
  std::string answer;
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

class CutShortAnswer : public StandinTest, public testing::WithParamInterface<CutShortCase> {};

TEST_P(CutShortAnswer, RaisesThatTheTextIsMissing) {
  const CutShortCase& c = GetParam();
  Attach();
  // A well-formed answer first, so that its bytes are what a careless read would find.
  ScriptInfo(c.item, Answer(c.item, {std::string(200, 'f'), "stale-site"}));
  (void)(c.item == isc_info_db_id ? dbroutines::GetDatabaseSite()
                                  : dbroutines::GetDatabaseVersion());
  ScriptInfo(c.item, c.answer);
  if (c.item == isc_info_db_id) {
    EXPECT_EQ(RaisedGeneralMessage([] { dbroutines::GetDatabaseSite(); }),
              dbroutines::SiteMissingText);
  } else {
    EXPECT_EQ(RaisedGeneralMessage([] { dbroutines::GetDatabaseVersion(); }),
              dbroutines::VersionMissingText);
  }
}

// The engine's own cut-short answer for a long file name: it still counts two strings, and
// the byte after the file name is the end item.
std::string EngineCutSite() {
  const std::string name(252, 'n');
  std::string data = std::string(1, '\x02') + static_cast<char>(name.size()) + name;
  return std::string(1, static_cast<char>(isc_info_db_id)) + static_cast<char>(data.size()) +
         '\x00' + data + '\x01';
}

// A 2-byte length that covers `data` only, whatever follows it in the buffer.
std::string Item(unsigned char item, const std::string& data, const std::string& after) {
  return std::string(1, static_cast<char>(item)) + static_cast<char>(data.size()) + '\x00' + data +
         after;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutShortAnswer,
    testing::Values(
        CutShortCase{"SiteLeftOutByTheEngine", isc_info_db_id, EngineCutSite()},
        CutShortCase{"CountSaysOneString", isc_info_db_id,
                     StandinInfoAnswer(isc_info_db_id, {"/db/a.gdb", "host"}, 1)},
        CutShortCase{"CountLargerThanTheStringsPresent", isc_info_db_id,
                     StandinInfoAnswer(isc_info_db_id, {"/db/a.gdb"}, 2)},
        CutShortCase{"SiteLengthPointsPastTheItem", isc_info_db_id,
                     Item(isc_info_db_id, std::string("\x02\x09/db/a.gdb\x04ho", 15), "st\x01")},
        CutShortCase{"SiteLengthByteOutsideTheItem", isc_info_db_id,
                     Item(isc_info_db_id, std::string("\x02\x09/db/a.gdb", 11), "\x04host\x01")},
        CutShortCase{"FileNameLengthPointsPastTheItem", isc_info_db_id,
                     Item(isc_info_db_id, std::string("\x02\xff/db", 5), std::string(300, 'x'))},
        CutShortCase{"OnlyTheEndItem", isc_info_db_id, std::string("\x01", 1)},
        CutShortCase{"AnotherItemsAnswer", isc_info_db_id,
                     StandinInfoAnswer(isc_info_version, {"/db/a.gdb", "host"})},
        CutShortCase{"NoVersionString", isc_info_version,
                     StandinInfoAnswer(isc_info_version, {}, 1)},
        CutShortCase{"ZeroLengthItem", isc_info_version,
                     Item(isc_info_version, "", std::string("\x01\x05LI-V6\x01", 8))},
        CutShortCase{"VersionLengthPointsPastTheItem", isc_info_version,
                     Item(isc_info_version, "\x01\x1dLI-V6", "\x01")},
        CutShortCase{"VersionCountZero", isc_info_version,
                     StandinInfoAnswer(isc_info_version, {"LI-V6"}, 0)}),
    [](const testing::TestParamInfo<CutShortCase>& p) { return p.param.name; });

TEST_F(InfoTest, SiteIsReadWhenTheItemEndsRightAfterIt) {
  Attach();
  ScriptInfo(isc_info_db_id, Item(isc_info_db_id, std::string("\x02\x09/db/a.gdb\x04host", 16),
                                  std::string(40, 'x')));
  EXPECT_EQ(dbroutines::GetDatabaseSite(), "host");
  ScriptInfo(isc_info_version, Item(isc_info_version, "\x01\x05LI-V6", "zzz"));
  EXPECT_EQ(dbroutines::GetDatabaseVersion(), "LI-V6");
}

TEST_F(InfoTest, RefusedQueryRaisesTheLibrarysText) {
  // No attachment: DatabaseHandle is still 0.
  EXPECT_EQ(RaisedGeneralMessage([] { dbroutines::GetDatabaseVersion(); }),
            "invalid database handle (no active connection)");
  standin_reset();
  Attach();
  standin_script_result(StandinDatabaseInfo, client_codes::isc_lock_conflict);
  ScriptMessages({"connection lost to database"});
  EXPECT_EQ(RaisedGeneralMessage([] { dbroutines::GetDatabaseSite(); }),
            "connection lost to database");
}

}  // namespace
