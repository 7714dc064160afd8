// The wire probe's connect packet, laid out in XDR words, and what an answer looks like.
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

// Checks the layout of the connect packet and the naming of an answer's first bytes, all in memory
// with no socket. WordAt reads four bytes at a byte offset as one big-endian word, and the packet
// tests walk the fields with it. An offset past the end makes at() throw, which fails the test
// instead of reading outside the packet.
std::uint32_t WordAt(const std::vector<std::uint8_t>& packet, std::size_t at) {
  return static_cast<std::uint32_t>(packet.at(at)) << 24 | packet.at(at + 1) << 16 |
         packet.at(at + 2) << 8 | packet.at(at + 3);
}

TEST(WireProbe, ConnectPacketIsLaidOutInXdrWords) {
  const auto packet = BuildConnectPacket({"/db/x.fdb", "SYSDBA", "ann", "host1"});
  ASSERT_EQ(packet.size() % 4, 0u);
  EXPECT_EQ(WordAt(packet, 0), 1u);   // op_connect
  EXPECT_EQ(WordAt(packet, 4), 19u);  // op_attach
  EXPECT_EQ(WordAt(packet, 8), 3u);   // connect version 3
  EXPECT_EQ(WordAt(packet, 12), 1u);  // arch_generic
  ASSERT_EQ(WordAt(packet, 16), 9u);
  EXPECT_EQ(std::string(packet.begin() + 20, packet.begin() + 29), "/db/x.fdb");
  EXPECT_EQ(packet[29], 0);           // padded to the word
  EXPECT_EQ(WordAt(packet, 32), 3u);  // three protocols
  const std::uint32_t idLength = WordAt(packet, 36);
  const std::vector<std::uint8_t> id(packet.begin() + 40, packet.begin() + 40 + idLength);
  // Each item is a tag byte, a length byte and the text: 9 with the login, 1 with the user, 4 with
  // the host. That makes 8 + 5 + 7 = 20 bytes.
  const std::vector<std::uint8_t> expected = {9,   6,   'S', 'Y', 'S', 'D', 'B', 'A', 1,   3,
                                              'a', 'n', 'n', 4,   5,   'h', 'o', 's', 't', '1'};
  EXPECT_EQ(id, expected);
  // The identification is padded to a word as the name is: 20 bytes stay 20, so the protocols
  // start at 60.
  std::size_t at = 40 + (idLength + 3) / 4 * 4;
  for (std::uint32_t version : {13u, 14u, 15u}) {
    EXPECT_EQ(WordAt(packet, at), 0x8000u + version);
    EXPECT_EQ(WordAt(packet, at + 4), 1u);
    EXPECT_EQ(WordAt(packet, at + 8), 0u);
    EXPECT_GE(WordAt(packet, at + 12), 2u);
    EXPECT_LE(WordAt(packet, at + 12), 5u);
    // A protocol takes five words, so three of them end at 60 + 3 * 20 = 120, where the packet
    // must end too.
    at += 20;
  }
  EXPECT_EQ(at, packet.size());
}

TEST(WireProbe, LeavesOutALoginTheServerWouldAbortOn) {
  const std::string longLogin(32, 'U');
  const auto packet = BuildConnectPacket({"x", longLogin, "", ""});
  EXPECT_EQ(WordAt(packet, 28), 0u);  // an empty user identification after the 1-byte name
  const auto fits = BuildConnectPacket({"x", std::string(31, 'U'), "", ""});
  // 31 characters plus the tag and length bytes; the empty user and host add no item of their own.
  EXPECT_EQ(WordAt(fits, 28), 33u);
}

TEST(WireProbe, TellsWhatAnAnswerLooksLike) {
  struct Case {
    std::vector<std::uint8_t> Bytes;
    AnswerKind Kind;
    const char* Detail;  // the opcode's name, or the preview
  };
  const std::string http = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  const std::string text = "220 mail.example ESMTP\r\n";
  const Case cases[] = {
      {{0, 0, 0, 3, 0, 0, 0, 15}, AnswerKind::Firebird, "op_accept"},
      {{0, 0, 0, 98}, AnswerKind::Firebird, "op_cond_accept"},
      {{0, 0, 0, 94, 1}, AnswerKind::Firebird, "op_accept_data"},
      {{0, 0, 0, 4}, AnswerKind::Firebird, "op_reject"},
      {{0, 0, 0, 9}, AnswerKind::Firebird, "op_response"},
      {{http.begin(), http.end()}, AnswerKind::Http, "HTTP/1.1 400 Bad Request"},
      {{text.begin(), text.end()}, AnswerKind::Text, "220 mail.example ESMTP"},
      {{0x15, 0x03, 0x01, 0x00, 0x02}, AnswerKind::Binary, "15 03 01 00 02"},
      {{0, 0, 0, 7}, AnswerKind::Binary, "00 00 00 07"},
  };
  for (const Case& c : cases) {
    const AnswerLook look = LookAtAnswer(c.Bytes);
    SCOPED_TRACE(c.Detail);
    EXPECT_EQ(look.Kind, c.Kind);
    // An answer from Firebird is compared by its opcode's name, and the other kinds by their
    // preview, which for HTTP and text stops at the first line's end.
    EXPECT_EQ(c.Kind == AnswerKind::Firebird ? look.OpcodeName : look.Preview, c.Detail);
  }
}

}  // namespace
}  // namespace check::diagnosis
