// An alias that a server could not open, named from what its own databases.conf says of it.
#include <gtest/gtest.h>

#include "check/diagnosis/Causes.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {
namespace {

std::vector<std::string> Named(const std::optional<AliasReading>& alias) {
  DiagnosisFacts facts;
  facts.Codes = {client_codes::isc_io_error, client_codes::isc_io_open_err};
  facts.SystemErrorSaid = SystemError::NoSuchFile;
  facts.Name = ReadConnectionName({"127.0.0.1/3051:employee", false});
  facts.ServerAlias = alias;
  std::vector<std::string> keys;
  for (const NamedCause& cause : NameCauses(facts)) {
    keys.push_back(DescribeCause(cause.Id).Key);
  }
  return keys;
}

TEST(ServerAlias, TheServersDatabasesConfDecidesBetweenTheTwoReadings) {
  EXPECT_EQ(Named(AliasReading{"/srv/fb/databases.conf", true, "/srv/employee.fdb"}),
            std::vector<std::string>{"database_missing"});
  EXPECT_EQ(Named(AliasReading{"/srv/fb/databases.conf", false, ""}),
            std::vector<std::string>{"alias_unknown"});
  // Where the server's file is not known here, both readings, the alias's first.
  EXPECT_EQ(Named(std::nullopt), (std::vector<std::string>{"alias_unknown", "database_missing"}));
}

}  // namespace
}  // namespace check::diagnosis
