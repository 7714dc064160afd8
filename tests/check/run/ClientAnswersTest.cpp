// The check's readings of the library's answers: information items and status vectors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/program/CommandLine.h"
#include "check/program/ProgramEnd.h"
#include "check/report/TextAndJson.h"
#include "check/run/CheckRun.h"
#include "check/run/ClientFailure.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/ExitStatus.h"
#include "check/run/LoadExplanation.h"
#include "check/run/Report.h"
#include "interface/ClientCodes.h"

namespace {

using namespace check;

// An item's answer: code, 2-byte little-endian length, data.
std::string Item(unsigned char code, const std::string& data) {
  std::string answer(1, static_cast<char>(code));
  answer += static_cast<char>(data.size() & 0xff);
  answer += static_cast<char>(data.size() >> 8);
  return answer + data;
}

std::string Counted(const std::vector<std::string>& texts) {
  std::string data(1, static_cast<char>(texts.size()));
  for (const std::string& text : texts) {
    data += static_cast<char>(text.size());
    data += text;
  }
  return data;
}

bool Read(const std::string& answer, DatabaseFacts& facts) {
  return ReadInfoAnswer(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(),
                        facts);
}

TEST(InfoAnswer, ReadsEveryItemAsTheEmbeddedEngineAnswersIt) {
  // Days 58849 after 1858-11-17 is 2020-01-01; 45296.5 s is 12:34:56.5.
  const std::string created =
      std::string("\xe1\xe5\x00\x00", 4) + std::string("\x88\xb2\xff\x1a", 4);
  const std::string answer =
      Item(12, Counted({"LI-V6.3.11.33637 Firebird 3.0", "second line"})) +
      Item(103, Counted({"LI-V3.0.11.33637 Firebird 3.0"})) +
      Item(4, Counted({"/data/x.fdb", "host", "server", "client"})) +
      Item(11, std::string("\x01\x42\x01", 3)) + Item(32, "\x0c") + Item(33, std::string(1, '\0')) +
      Item(14, std::string("\x00\x20\x00\x00", 4)) + Item(62, "\x03") + Item(111, created) + "\x01";
  DatabaseFacts facts;
  EXPECT_FALSE(Read(answer, facts));
  EXPECT_EQ(facts.ServerVersion,
            (std::vector<std::string>{"LI-V6.3.11.33637 Firebird 3.0", "second line"}));
  EXPECT_EQ(facts.FirebirdVersion, std::vector<std::string>{"LI-V3.0.11.33637 Firebird 3.0"});
  EXPECT_EQ(facts.File, "/data/x.fdb");
  EXPECT_EQ(facts.Site, "host");
  EXPECT_EQ(facts.Hosts, (std::vector<std::string>{"server", "client"}));
  ASSERT_TRUE(facts.Implementations.has_value());
  ASSERT_EQ(facts.Implementations->size(), 1u);
  EXPECT_EQ((*facts.Implementations)[0].Code, 0x42);
  EXPECT_EQ((*facts.Implementations)[0].Class, 1);
  EXPECT_EQ(facts.OdsMajor, 12);
  EXPECT_EQ(facts.OdsMinor, 0);
  EXPECT_EQ(facts.PageSize, 8192);
  EXPECT_EQ(facts.Dialect, 3);
  EXPECT_EQ(facts.Created, "2020-01-01T12:34:56.5000");
}

TEST(InfoAnswer, LeavesItemsThatAreNotAnsweredOrDoNotFitUnset) {
  // Item 4 capped by the engine: two strings counted, the site left out, then the end item.
  // Item 12 says its string is longer than the item; item 14 is 5 bytes long.
  const std::string answer = Item(4, std::string("\x02\x03"
                                                 "abc",
                                                 5)) +
                             Item(12, std::string("\x01\x09"
                                                  "abc",
                                                  5)) +
                             Item(14, std::string(5, '\x01')) + Item(99, "zz") + "\x01" +
                             Item(62, "\x03");
  DatabaseFacts facts;
  EXPECT_FALSE(Read(answer, facts));
  EXPECT_EQ(facts.File, "abc");
  EXPECT_FALSE(facts.Site.has_value());
  EXPECT_FALSE(facts.ServerVersion.has_value());
  EXPECT_FALSE(facts.PageSize.has_value());
  EXPECT_FALSE(facts.Dialect.has_value()) << "read past the end item";
  EXPECT_FALSE(facts.Created.has_value());
}

TEST(InfoAnswer, SaysWhenTheAnswerWasCutShort) {
  DatabaseFacts facts;
  EXPECT_TRUE(Read(Item(62, "\x03") + "\x02", facts)) << "the truncation item";
  EXPECT_EQ(facts.Dialect, 3);
  DatabaseFacts overrun;
  EXPECT_TRUE(Read(Item(12, Counted({"a version"})).substr(0, 6), overrun))
      << "an item whose length runs past the buffer";
  EXPECT_FALSE(overrun.ServerVersion.has_value());
}

TEST(InfoAnswer, CreationDateStartsAtTheEpochOfTheInterface) {
  EXPECT_EQ(CreationDateText(0, 0), "1858-11-17T00:00:00.0000");
  EXPECT_EQ(CreationDateText(-1, 863999999), "1858-11-16T23:59:59.9999");
}

TEST(StatusCodes, AreTheWordsAfterEachErrorTag) {
  static const char text[] = "name";
  const ISC_STATUS vector[StatusVectorLength] = {1,
                                                 client_codes::isc_io_error,
                                                 2,
                                                 reinterpret_cast<ISC_STATUS>(text),
                                                 3,
                                                 4,
                                                 reinterpret_cast<ISC_STATUS>(text),
                                                 1,
                                                 client_codes::isc_io_open_err,
                                                 4,
                                                 7,
                                                 7,
                                                 2,
                                                 1,
                                                 client_codes::isc_net_read_err,
                                                 0};
  EXPECT_EQ(ErrorCodes(vector),
            (std::vector<std::int64_t>{client_codes::isc_io_error, client_codes::isc_io_open_err,
                                       client_codes::isc_net_read_err}));
}

TEST(StatusCodes, StopWithinTheVectorAndAtUnknownTags) {
  ISC_STATUS full[StatusVectorLength];
  for (int i = 0; i < StatusVectorLength; i += 2) {
    full[i] = 1;
    full[i + 1] = 100 + i;
  }
  EXPECT_EQ(ErrorCodes(full).size(), 10u) << "no word past the 20th is read";
  const ISC_STATUS unknown[StatusVectorLength] = {1, 5, 77, 1, 6, 0};
  EXPECT_EQ(ErrorCodes(unknown), std::vector<std::int64_t>{5});
}

}  // namespace
