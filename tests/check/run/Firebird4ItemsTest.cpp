// The items that Firebird 4.0 added, read from answers as a 4.0 server and a 3.0 one give them
// (measured: 3.0 answers each with isc_info_error and goes on with the next item).
#include <gtest/gtest.h>

#include <string>

#include "check/run/DatabaseInfo.h"

namespace check {
namespace {

std::string Item(unsigned char code, const std::string& data) {
  std::string item(1, static_cast<char>(code));
  item += static_cast<char>(data.size() & 0xFF);
  item += static_cast<char>(data.size() >> 8);
  return item + data;
}

std::string Word(unsigned value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) {
    bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

DatabaseFacts Read(const std::string& answer) {
  DatabaseFacts facts;
  EXPECT_FALSE(
      ReadInfoAnswer(reinterpret_cast<const unsigned char*>(answer.data()), answer.size(), facts));
  return facts;
}

TEST(Firebird4Items, EveryItemIsAskedInTheOneCall) {
  const std::span<const unsigned char> asked = CheckInfoItems;
  ASSERT_EQ(asked.size(), InfoItems.size() + HealthItems.size() + Firebird4InfoItems.size());
  for (unsigned char item : Firebird4InfoItems) {
    EXPECT_NE(std::find(asked.begin(), asked.end(), item), asked.end()) << int(item);
  }
  EXPECT_TRUE(std::equal(InfoItems.begin(), InfoItems.end(), asked.begin()));
}

TEST(Firebird4Items, ReadsAFourServersAnswer) {
  const std::string answer =
      Item(fb_info_protocol_version, Word(17)) + Item(fb_info_wire_crypt, "ChaCha64") +
      Item(fb_info_replica_mode, std::string(1, '\x01')) +
      Item(fb_info_ses_idle_timeout_run, Word(600)) + Item(fb_info_statement_timeout_db, Word(30)) +
      Item(fb_info_statement_timeout_att, Word(5000)) + std::string(1, '\x01');
  const Firebird4Facts facts = Read(answer).Since40;
  EXPECT_EQ(facts.ProtocolVersion, 17);
  EXPECT_EQ(facts.WireCryptPlugin, "ChaCha64");
  EXPECT_EQ(ReplicaModeText(facts), "read-only");
  EXPECT_EQ(facts.IdleTimeoutSeconds, 600);
  EXPECT_EQ(StatementTimeoutInEffect(facts), 5000);
}

TEST(Firebird4Items, AnItemAServerDoesNotKnowIsLeftUnset) {
  // isc_info_error with the item's own code after it, as 3.0 answers; the dialect still read.
  std::string answer;
  for (unsigned char item : Firebird4InfoItems) {
    answer += Item(isc_info_error, std::string(1, static_cast<char>(item)) + "\x15\x00\x00\x14");
  }
  answer += Item(isc_info_db_sql_dialect, "\x03") + std::string(1, '\x01');
  const DatabaseFacts facts = Read(answer);
  EXPECT_EQ(facts.Dialect, 3);
  EXPECT_FALSE(facts.Since40.ProtocolVersion);
  EXPECT_FALSE(facts.Since40.WireCryptPlugin);
  EXPECT_FALSE(ReplicaModeText(facts.Since40));
  EXPECT_FALSE(StatementTimeoutInEffect(facts.Since40));
  EXPECT_FALSE(facts.Since40.IdleTimeoutSeconds);
}

TEST(Firebird4Items, EmptyAndOddAnswersSayNothing) {
  // Measured: embedded, the 4.0 engine answers the plugin empty and the protocol 0.
  const DatabaseFacts embedded =
      Read(Item(fb_info_wire_crypt, "") + Item(fb_info_replica_mode, std::string(1, '\x07')) +
           Item(fb_info_statement_timeout_db, Word(0)) +
           Item(fb_info_statement_timeout_att, Word(0)) + std::string(1, '\x01'));
  EXPECT_FALSE(embedded.Since40.WireCryptPlugin);
  EXPECT_FALSE(ReplicaModeText(embedded.Since40));  // no mode 7
  EXPECT_EQ(StatementTimeoutInEffect(embedded.Since40), 0);
  Firebird4Facts one;
  one.StatementTimeoutConfig = 30;  // seconds, as the server's setting is given
  EXPECT_EQ(StatementTimeoutInEffect(one), 30000);
  one.StatementTimeoutSet = 45000;
  EXPECT_EQ(StatementTimeoutInEffect(one), 30000);
}

}  // namespace
}  // namespace check
