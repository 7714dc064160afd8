// The command line as the checker reads it, and the attach buffer that its options make.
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

std::variant<Options, CommandLineExit> ReadArguments(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "ibapicheck");
  return ReadCommandLine(static_cast<int>(arguments.size()), arguments.data(), "d:\\default.gdb");
}

TEST(CommandLine, HasTheWindowsDefaults) {
  const auto read = ReadArguments({});
  ASSERT_TRUE(std::holds_alternative<Options>(read));
  const Options& options = std::get<Options>(read);
  EXPECT_EQ(options.Library, "gds32.dll");
  EXPECT_EQ(options.User, "sysdba");
  EXPECT_EQ(options.TimeoutSeconds, 30);
  EXPECT_FALSE(options.Json);
  EXPECT_EQ(options.Database, "d:\\default.gdb");
}

TEST(CommandLine, ReadsEveryOption) {
  const auto read = ReadArguments(
      {"--library", "/x/libfbclient.so.2", "--user", "alice", "--timeout", "2", "--json", "db"});
  ASSERT_TRUE(std::holds_alternative<Options>(read));
  const Options& options = std::get<Options>(read);
  EXPECT_EQ(options.Library, "/x/libfbclient.so.2");
  EXPECT_EQ(options.User, "alice");
  EXPECT_EQ(options.TimeoutSeconds, 2);
  EXPECT_TRUE(options.Json);
  EXPECT_EQ(options.Database, "db");
}

TEST(CommandLine, RefusesWrongUseWithStatusOne) {
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"--verbose"}, "--verbose"},
      {{"--timeout", "soon"}, "--timeout"},
      {{"--timeout", "0"}, "--timeout"},
      {{"--jobs", "0"}, "--jobs"},
      {{"--format", "xml"}, "--format"},
      {{"--warning", "5:1"}, "--warning"},
      {{"--password", "x"}, "DatabasePassword"},
      {{"--user", "u", "--password=x"}, "DatabasePassword"},
  };
  for (const auto& [arguments, named] : cases) {
    const auto read = ReadArguments(arguments);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(read)) << arguments[0];
    const CommandLineExit& exit = std::get<CommandLineExit>(read);
    EXPECT_EQ(exit.Status, 1) << arguments[0];
    EXPECT_NE(exit.Error.find(named), std::string::npos) << exit.Error;
    EXPECT_EQ(exit.Error.find("x\n"), std::string::npos) << "a password's value is never shown";
  }
}

TEST(CommandLine, HelpAndVersionEndWithStatusZero) {
  const auto version = ReadArguments({"--version"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(version));
  EXPECT_EQ(std::get<CommandLineExit>(version).Status, 0);
  EXPECT_EQ(std::get<CommandLineExit>(version).Output,
            std::string("ibapicheck ") + IBAPICHECK_VERSION + "\n");
  const auto help = ReadArguments({"--help"});
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(help));
  EXPECT_EQ(std::get<CommandLineExit>(help).Status, 0);
  EXPECT_NE(std::get<CommandLineExit>(help).Output.find("--timeout"), std::string::npos);
}

TEST(AttachBuffer, IsTheWindowsItemsThenTheConnectTimeout) {
  EXPECT_EQ(AttachParameters("sysdba", std::string("secret"), 300),
            std::string("\x01\x1c\x06sysdba\x1d\x06secret\x39\x04\x2c\x01\x00\x00", 23));
  EXPECT_EQ(AttachParameters("", std::nullopt, 2),
            std::string("\x01\x1c\x00\x39\x04\x02\x00\x00\x00", 9))
      << "no password item without a password";
}

}  // namespace
