// How the diagnosis reads a connection name: every form as the library reads it.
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

struct NameCase {
  const char* Name;
  bool DriveLetters;
  RouteKind Route;
  NameForm Form;
  const char* Host;
  int Port;
  const char* Path;
  bool Alias;
  int PortInPath;  // 0 for none
  const char* Suggested;
};

TEST(ConnectionName, ReadsEveryFormAsTheLibraryDoes) {
  const NameCase cases[] = {
      {"/data/x.fdb", false, RouteKind::Embedded, NameForm::LocalPath, "", 3050, "/data/x.fdb",
       false, 0, ""},
      {"x.fdb", false, RouteKind::Embedded, NameForm::LocalPath, "", 3050, "x.fdb", false, 0, ""},
      {"db.example:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPath, "db.example", 3050,
       "/data/x.fdb", false, 0, ""},
      {"db.example/3051:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPortPath,
       "db.example", 3051, "/data/x.fdb", false, 0, ""},
      {"localhost:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPath, "localhost", 3050,
       "/data/x.fdb", false, 0, ""},
      {"localhost:employee", false, RouteKind::Remote, NameForm::HostPath, "localhost", 3050,
       "employee", true, 0, ""},
      {"server:C:\\data\\x.fdb", false, RouteKind::Remote, NameForm::HostPath, "server", 3050,
       "C:\\data\\x.fdb", false, 0, ""},
      {"inet://db.example:3051/employee", false, RouteKind::Remote, NameForm::Url, "db.example",
       3051, "employee", true, 0, ""},
      {"inet://db.example//data/x.fdb", false, RouteKind::Remote, NameForm::Url, "db.example", 3050,
       "/data/x.fdb", false, 0, ""},
      {"inet4://127.0.0.1:1/x", false, RouteKind::Remote, NameForm::Url, "127.0.0.1", 1, "x", true,
       0, ""},
      {"inet://[::1]:3052//data/x.fdb", false, RouteKind::Remote, NameForm::Url, "::1", 3052,
       "/data/x.fdb", false, 0, ""},
      // Measured: an empty host in this form goes to localhost.
      {"inet:///tmp/x", false, RouteKind::Remote, NameForm::Url, "localhost", 3050, "tmp/x", false,
       0, ""},
      {"[::1]:/data/x.fdb", false, RouteKind::Remote, NameForm::BracketedHost, "::1", 3050,
       "/data/x.fdb", false, 0, ""},
      {"[fe80::1]/3051:/data/x.fdb", false, RouteKind::Remote, NameForm::BracketedHost, "fe80::1",
       3051, "/data/x.fdb", false, 0, ""},
      {"127.0.0.1:3051:/data/x.fdb", false, RouteKind::Remote, NameForm::HostPath, "127.0.0.1",
       3050, "3051:/data/x.fdb", false, 3051, "127.0.0.1/3051:/data/x.fdb"},
      {"[::1]:3051:/x", false, RouteKind::Remote, NameForm::BracketedHost, "::1", 3050, "3051:/x",
       false, 3051, "[::1]/3051:/x"},
      // On Linux a drive is a host (measured: "d" is looked up); on Windows it is a drive.
      {"d:\\data\\x.fdb", false, RouteKind::Remote, NameForm::HostPath, "d", 3050, "\\data\\x.fdb",
       false, 0, ""},
      {"d:\\data\\x.fdb", true, RouteKind::Embedded, NameForm::LocalPath, "", 3050,
       "d:\\data\\x.fdb", false, 0, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.DriveLetters ? " (drive letters)" : ""));
    const ConnectionNameReading reading = ReadConnectionName({c.Name, c.DriveLetters});
    EXPECT_EQ(reading.Route, c.Route);
    EXPECT_EQ(NameFormText(reading.Form), std::string(NameFormText(c.Form)));
    EXPECT_EQ(reading.Host, c.Host);
    EXPECT_EQ(reading.Port, c.Port);
    EXPECT_EQ(reading.Path, c.Path);
    EXPECT_EQ(reading.PathIsAlias, c.Alias);
    EXPECT_EQ(reading.PortInPath.value_or(0), c.PortInPath);
    EXPECT_EQ(reading.SuggestedName.value_or(""), c.Suggested);
  }
}

TEST(ConnectionName, FlagsLoopbackServicesAndColonsInLocalPaths) {
  EXPECT_TRUE(ReadConnectionName({"LocalHost:/x", false}).LoopbackHost);
  EXPECT_TRUE(ReadConnectionName({"127.0.0.2/3051:/x", false}).LoopbackHost);
  EXPECT_TRUE(ReadConnectionName({"[::1]:/x", false}).LoopbackHost);
  EXPECT_FALSE(ReadConnectionName({"db.example:/x", false}).LoopbackHost);

  const auto service = ReadConnectionName({"db.example/gds_db:/x", false});
  EXPECT_EQ(service.Service.value_or(""), "gds_db");
  EXPECT_FALSE(service.PortGiven);

  // Measured: the library looks for the service "tmp/diagm/a" on this machine's own name.
  const auto colon = ReadConnectionName({"/tmp/diagm/a:b.fdb", false});
  EXPECT_EQ(colon.Route, RouteKind::Remote);
  EXPECT_TRUE(colon.LocalPathReadAsRemote);
  EXPECT_TRUE(colon.HostIsThisMachine);
  EXPECT_EQ(colon.Service.value_or(""), "tmp/diagm/a");
  EXPECT_EQ(colon.Path, "b.fdb");
}

}  // namespace
}  // namespace check::diagnosis
