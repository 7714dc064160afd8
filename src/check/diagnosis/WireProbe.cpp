// Building op_connect and reading what an answer looks like.
#include "check/diagnosis/WireProbe.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace check::diagnosis {

namespace {

constexpr std::uint32_t OpConnect = 1;
constexpr std::uint32_t OpAttach = 19;
constexpr std::uint32_t ConnectVersion3 = 3;
constexpr std::uint32_t ArchGeneric = 1;
constexpr std::uint32_t ProtocolFlag = 0x8000;
constexpr std::uint32_t MaxPacketType = 5;  // lazy send, the highest a Firebird 3 client offers
constexpr std::uint8_t CnctUser = 1;
constexpr std::uint8_t CnctHost = 4;
constexpr std::uint8_t CnctLogin = 9;
constexpr std::size_t LongestLogin = 31;

struct Opcode {
  std::uint32_t Value;
  const char* Name;
};
constexpr std::array<Opcode, 6> Answers = {{{3, "op_accept"},
                                            {4, "op_reject"},
                                            {9, "op_response"},
                                            {92, "op_cont_auth"},
                                            {94, "op_accept_data"},
                                            {98, "op_cond_accept"}}};

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(word >> shift));
  }
}

void PutString(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  PutWord(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  while (out.size() % 4 != 0) {
    out.push_back(0);
  }
}

void PutTag(std::vector<std::uint8_t>& out, std::uint8_t tag, const std::string& text) {
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  out.push_back(tag);
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

bool Printable(std::uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7f) || byte == '\r' || byte == '\n' || byte == '\t';
}

}  // namespace

std::vector<std::uint8_t> BuildConnectPacket(const ConnectPacketInput& input) {
  std::vector<std::uint8_t> identification;
  if (!input.Login.empty() && input.Login.size() <= LongestLogin) {
    PutTag(identification, CnctLogin, input.Login);
  }
  if (!input.SystemUser.empty()) {
    PutTag(identification, CnctUser, input.SystemUser);
  }
  if (!input.HostName.empty()) {
    PutTag(identification, CnctHost, input.HostName);
  }

  std::vector<std::uint8_t> packet;
  PutWord(packet, OpConnect);
  PutWord(packet, OpAttach);
  PutWord(packet, ConnectVersion3);
  PutWord(packet, ArchGeneric);
  PutString(packet,
            std::vector<std::uint8_t>(input.DatabasePath.begin(), input.DatabasePath.end()));
  constexpr std::array<std::uint32_t, 3> Versions = {13, 14, 15};
  PutWord(packet, static_cast<std::uint32_t>(Versions.size()));
  PutString(packet, identification);
  std::uint32_t weight = 1;
  for (std::uint32_t version : Versions) {
    PutWord(packet, ProtocolFlag | version);
    PutWord(packet, ArchGeneric);
    PutWord(packet, 0);
    PutWord(packet, MaxPacketType);
    PutWord(packet, weight++);
  }
  return packet;
}

AnswerLook LookAtAnswer(const std::vector<std::uint8_t>& bytes) {
  AnswerLook look;
  if (bytes.size() >= 4) {
    const std::uint32_t word = static_cast<std::uint32_t>(bytes[0]) << 24 |
                               static_cast<std::uint32_t>(bytes[1]) << 16 |
                               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    for (const Opcode& answer : Answers) {
      if (answer.Value == word) {
        look.Kind = AnswerKind::Firebird;
        look.Opcode = word;
        look.OpcodeName = answer.Name;
        return look;
      }
    }
  }
  const std::size_t printable =
      static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), Printable));
  if (!bytes.empty() && printable * 10 >= bytes.size() * 9) {
    const std::string text(bytes.begin(), bytes.end());
    look.Kind = text.rfind("HTTP/", 0) == 0 ? AnswerKind::Http : AnswerKind::Text;
    const std::string line = text.substr(0, std::min(text.find_first_of("\r\n"), std::size_t{80}));
    for (char c : line) {
      look.Preview += Printable(static_cast<std::uint8_t>(c)) ? c : '?';
    }
    return look;
  }
  look.Kind = AnswerKind::Binary;
  for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 16); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s%02x", i == 0 ? "" : " ", bytes[i]);
    look.Preview += hex;
  }
  return look;
}

const char* AnswerKindText(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::Firebird:
      return "Firebird";
    case AnswerKind::Http:
      return "HTTP";
    case AnswerKind::Text:
      return "text";
    case AnswerKind::Binary:
      return "binary";
  }
  return "binary";
}

}  // namespace check::diagnosis
