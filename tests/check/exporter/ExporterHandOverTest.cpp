// The checker's --listen handed over to the exporter program beside it: the plain checker loads
// none of the exporter's libraries, the exporter takes the same process (its pid, which the
// service manager watches) and the password setting, and a checker without the exporter beside
// it says where it looked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/check/exporter/ExporterSupport.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using namespace exportertest;

const std::string Checker = IBAPICHECK_PATH;
const std::string Exporter =
    (std::filesystem::path(IBAPICHECK_PATH).parent_path() / "ibapicheck-exporter").string();

// What the dynamic loader would load for `program`: its own list, as ldd asks for it.
std::string LoadedLibraries(const std::string& program) {
  return RunProgram({program}, {{"LD_TRACE_LOADED_OBJECTS", "1"}}, "", std::chrono::seconds(30))
      .Output;
}

TEST(ExporterHandOver, ThePlainCheckerLoadsNoneOfTheExportersLibraries) {
  const std::string checker = LoadedLibraries(Checker);
  const std::string exporter = LoadedLibraries(Exporter);
  ASSERT_NE(checker.find("libstdc++"), std::string::npos) << "no list from the loader:\n"
                                                          << checker;
  for (const char* library :
       {"libmicrohttpd", "libgnutls", "libsystemd", "libyaml-cpp", "libcrypt"}) {
    EXPECT_EQ(checker.find(library), std::string::npos) << library << " in\n" << checker;
  }
  for (const char* library : {"libmicrohttpd", "libyaml-cpp"}) {
    EXPECT_NE(exporter.find(library), std::string::npos) << library << " not in\n" << exporter;
  }
}

TEST(ExporterHandOver, TheExporterTakesTheProcessAndThePasswordSetting) {
  const SuiteServer server("/data/handed.fdb");
  ASSERT_TRUE(server.Started());
  const TemporaryFolder folder;
  const std::string target = server.Address() + ":" + server.Database();
  const std::string targets = folder.Write("targets", target + "\tSYSDBA\n");
  std::filesystem::create_directories(folder.Path("config"));
  ExporterProcess exporter;
  // No passwords file: the password comes from the setting alone.
  ASSERT_TRUE(exporter.Start({"--targets", targets}, {{"DatabasePassword", server.Password()},
                                                      {"XDG_CONFIG_HOME", folder.Path("config")}}));
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(exporter.Pid()) + "/exe", error)
                .filename()
                .string(),
            "ibapicheck-exporter")
      << "the process started as the checker is not the exporter now";
  const HttpResult up =
      Curl("http://" + exporter.Address() + "/probe?target=SYSDBA%40" + PercentEncoded(target));
  ASSERT_EQ(up.Status, 200) << up.Error << up.Body;
  EXPECT_EQ(SampleValue(up.Body, UpSeries), 1.0) << up.Body << exporter.Output();
  EXPECT_EQ(exporter.Stop(), 0) << exporter.Output();
}

TEST(ExporterHandOver, ACheckerWithoutTheExporterBesideItSaysWhereItLooked) {
  const TemporaryFolder folder;
  const std::string alone = folder.Path("ibapicheck");
  std::filesystem::copy_file(Checker, alone);
  const std::string targets = folder.Write("targets", "127.0.0.1:/data/x.fdb\n");
  const ProgramRun run = RunProgram({alone, "--listen", "127.0.0.1:0", "--targets", targets}, {},
                                    "", std::chrono::seconds(30));
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find(folder.Path("ibapicheck-exporter")), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("could not be started: No such file or directory"), std::string::npos)
      << run.Output;
}

}  // namespace
