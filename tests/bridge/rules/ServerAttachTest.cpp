// What an attach to a server needs: the server of a database name, and the connect timeout
// added to its parameter buffer.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>

#include "clientlib/bridge/rules/ServerAttach.h"

namespace {

// ---- Servers and their bounds ---------------------------------------------------------------

struct ServerCase {
  std::string name;
  std::string server;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class Servers : public testing::TestWithParam<ServerCase> {};

TEST_P(Servers, AreTheHostPartOfTheName) {
  EXPECT_EQ(bridge::ServerOfName(GetParam().name), GetParam().server) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, Servers,
                         testing::Values(ServerCase{"/srv/db/x.fdb", ""},
                                         ServerCase{"employee", ""},
                                         ServerCase{"[::1]:/x", "[::1]"}, ServerCase{"", ""},
                                         ServerCase{"dbhost:/srv/x.fdb", "dbhost"},
                                         ServerCase{"dbhost/3051:/srv/x.fdb", "dbhost/3051"},
                                         ServerCase{"127.0.0.1/3050:employee", "127.0.0.1/3050"},
                                         ServerCase{"[::1]/3050:/x", "[::1]/3050"},
                                         ServerCase{"inet://dbhost/srv/x.fdb", "dbhost"}));

// A parameter buffer as bytes.
std::string Buffer(std::initializer_list<int> bytes) {
  std::string text;
  for (int byte : bytes) {
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

struct ConnectTimeoutCase {
  const char* name;
  std::string given;
  unsigned seconds;
  std::optional<std::string> result;
};

void PrintTo(const ConnectTimeoutCase& c, std::ostream* out) { *out << c.name; }

class ConnectTimeouts : public testing::TestWithParam<ConnectTimeoutCase> {};

TEST_P(ConnectTimeouts, AreAddedWhereTheCallerGaveNone) {
  const ConnectTimeoutCase& c = GetParam();
  const auto result = bridge::WithConnectTimeout(c.given, c.seconds);
  ASSERT_EQ(result.has_value(), c.result.has_value()) << c.name;
  if (result) {
    EXPECT_EQ(*result, *c.result) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectTimeouts,
    testing::Values(
        ConnectTimeoutCase{"empty", "", 2, Buffer({1, 57, 4, 2, 0, 0, 0})},
        ConnectTimeoutCase{"user and password", Buffer({1, 28, 2, 'S', 'Y', 29, 1, 'x'}), 300,
                           Buffer({1, 28, 2, 'S', 'Y', 29, 1, 'x', 57, 4, 0x2c, 1, 0, 0})},
        ConnectTimeoutCase{"version only", Buffer({1}), 86400,
                           Buffer({1, 57, 4, 0x80, 0x51, 1, 0})},
        ConnectTimeoutCase{"the caller's own", Buffer({1, 28, 1, 'S', 57, 4, 9, 0, 0, 0}), 2,
                           std::nullopt},
        ConnectTimeoutCase{"a length past the end", Buffer({1, 28, 9, 'S'}), 2, std::nullopt},
        ConnectTimeoutCase{"a tag without its length", Buffer({1, 28}), 2, std::nullopt},
        ConnectTimeoutCase{"another version", Buffer({2, 28, 1, 'S'}), 2, std::nullopt}));

}  // namespace
