// The first packet of Firebird's wire protocol, and what the first bytes of an answer to it
// look like: the part of the network probe that needs no system calls.
// Pure: builds and reads bytes, raises nothing but std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace check::diagnosis {

struct ConnectPacketInput {
  std::string DatabasePath;  // what the server is asked to open
  std::string Login;         // the database user; left out when empty or 32 bytes or longer
  std::string SystemUser;    // this process's user on its system; left out when empty
  std::string HostName;      // this machine's name; left out when empty
};

// op_connect for op_attach, connect version 3, arch_generic, offering protocols 13, 14 and 15,
// with a user identification of CNCT_login, CNCT_user and CNCT_host. It carries no password
// and no login data. A login of 32 bytes or more is left out, since a Firebird 3.0.11 server
// aborts on one; texts longer than 255 bytes are cut to 255.
std::vector<std::uint8_t> BuildConnectPacket(const ConnectPacketInput& input);

enum class AnswerKind {
  Firebird,  // the first word is one of the protocol's answers to op_connect
  Http,      // starts with "HTTP/"
  Text,      // printable text
  Binary,    // anything else
};

struct AnswerLook {
  AnswerKind Kind = AnswerKind::Binary;
  std::optional<std::uint32_t> Opcode;  // for Firebird
  std::string OpcodeName;               // "op_accept", ... for Firebird
  // For text and HTTP the first line, at most 80 characters, with anything unprintable as '?';
  // for binary the first 16 bytes in hex.
  std::string Preview;
};

// What `bytes` (the first bytes of an answer, at least one) look like.
AnswerLook LookAtAnswer(const std::vector<std::uint8_t>& bytes);

const char* AnswerKindText(AnswerKind kind);

}  // namespace check::diagnosis
