// The sample-database program, a copy in a folder of its own that stands for the bridge's, case
// by case: the file it names with no settings, with drive d: in a local folder or on a server,
// with a settings error, and for the installed layout with and without XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;

struct SampleCase {
  const char* name;
  bool installedLayout;
  // The texts of gds32.conf beside the program and in the user's settings folder, empty for
  // none; "{w}" stands for the case's folder.
  std::string beside;
  std::string user;
  bool dataHome;  // XDG_DATA_HOME set to {w}/data, else unset (HOME is {w}/home)
  int exitCode;
  std::string output;  // what the program writes, its standard output first; "{w}" as above
  bool wholeOutput;    // the output is exactly that, else it starts with it
};

std::string WithFolder(std::string text, const std::string& folder) {
  for (auto at = text.find("{w}"); at != std::string::npos; at = text.find("{w}", at)) {
    text.replace(at, 3, folder);
    at += folder.size();
  }
  return text;
}

const std::string InDrive = "/InterBase Corp/InterBase/examples/database/employee.gdb";

class SampleDatabase : public testing::TestWithParam<SampleCase> {
 protected:
  TemporaryFolder work_;
};

TEST_P(SampleDatabase, NamesTheFileTheBridgeBesideItOpens) {
  const SampleCase& c = GetParam();
  const std::string& w = work_.Path();
  const std::string bin = w + "/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(w + "/config/ibapitest");
  const std::string program = bin + "/gds32-sample-database";
  std::filesystem::copy_file(
      c.installedLayout ? INSTALLED_SAMPLE_DATABASE_PROGRAM : SAMPLE_DATABASE_PROGRAM, program);
  if (!c.beside.empty()) {
    WriteFile(bin + "/gds32.conf", WithFolder(c.beside, w));
  }
  if (!c.user.empty()) {
    WriteFile(w + "/config/ibapitest/gds32.conf", WithFolder(c.user, w));
  }
  const ProgramRun run = RunProgram({program},
                                    {{"HOME", w + "/home"},
                                     {"XDG_CONFIG_HOME", w + "/config"},
                                     {"XDG_DATA_HOME", c.dataHome ? w + "/data" : ""}},
                                    "", std::chrono::seconds(30));
  EXPECT_EQ(run.ExitCode, c.exitCode) << run.Output;
  const std::string expected = WithFolder(c.output, w);
  if (c.wholeOutput) {
    EXPECT_EQ(run.Output, expected);
  } else {
    EXPECT_EQ(run.Output.substr(0, expected.size()), expected) << run.Output;
    EXPECT_EQ(run.Output.find(expected, 1), std::string::npos) << "said twice: " << run.Output;
  }
  EXPECT_FALSE(std::filesystem::exists(w + "/home") || std::filesystem::exists(w + "/data"))
      << "the program made a folder";
}

const std::string BuildTreeDefault = "{w}/bin/drives/d" + InDrive + "\n";
const std::string ServerLine =
    "gds32-sample-database: drive d: is on the server \"dbhost/3051\" (set in "
    "\"{w}/config/ibapitest/gds32.conf\"); no local sample database is wanted.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SampleDatabase,
    testing::Values(SampleCase{"NoSettings", false, "", "", true, 0, BuildTreeDefault, true},
                    SampleCase{"OtherDrivesOnly", false, "", "e: = /srv/e\nclient = x.so", true, 0,
                               BuildTreeDefault, true},
                    SampleCase{"TheFirstSettingsFileHidesTheNext", false,
                               "client = libfbclient.so.2", "d: = dbhost/3051:/srv/fb", true, 0,
                               BuildTreeDefault, true},
                    SampleCase{"DriveDInAFolder", false, "", "D: = {w}/elsewhere", true, 0,
                               ("{w}/elsewhere" + InDrive + "\n"), true},
                    SampleCase{"DriveDInARelativeFolder", false, "d: = local/d", "", true, 0,
                               ("{w}/bin/local/d" + InDrive + "\n"), true},
                    SampleCase{"DriveDOnAServer", false, "", "# a server\n d:=dbhost/3051:/srv/fb",
                               true, 3, ServerLine, true},
                    SampleCase{"InstalledDriveDOnAServer", true, "", "d: = dbhost/3051:/srv/fb",
                               true, 3, ServerLine, true},
                    SampleCase{"SettingsError", false, "", "d: = /srv/d\ntimeout = soon", true, 1,
                               "The bridge gds32.dll found an error in its settings file "
                               "\"{w}/config/ibapitest/gds32.conf\", on line 2:\n",
                               false},
                    SampleCase{"InstalledWithDataHome", true, "", "", true, 0,
                               ("{w}/data/ibapitest/drives/d" + InDrive + "\n"), true},
                    SampleCase{"InstalledWithoutDataHome", true, "", "", false, 0,
                               ("{w}/home/.local/share/ibapitest/drives/d" + InDrive + "\n"),
                               true}),
    [](const testing::TestParamInfo<SampleCase>& tested) { return tested.param.name; });

}  // namespace
