// ibapicheck given files that are no library of this system, that would hold the loader, or
// that this user may not read: each refused or ended with its status and its sentence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/run/CheckRun.h"
#include "tests/check/program/ProgramReport.h"
#include "tests/support/CheckerRuns.h"
#include "tests/support/EngineSupport.h"

namespace {

using namespace enginetest;
using namespace programtest;
using nlohmann::json;

const std::string Checker = CheckerProgram();

// ---- Files that are no library of this system ----------------------------------------------

struct NotALibraryCase {
  const char* what;
  std::string file;
  std::string sentence;
};

// A Windows DLL's headers as far as a loader reads them: "MZ", the PE signature at 0x40, an
// i386 file header and a 32-bit optional header.
std::string WindowsDllBytes() {
  std::string bytes(0x40 + 24 + 2 + 200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = 0x4c;
  bytes[0x45] = 0x01;
  bytes[0x40 + 24] = 0x0b;
  bytes[0x40 + 25] = 0x01;
  return bytes;
}

class NotALibrary : public testing::Test {
 protected:
  TemporaryFolder folder_;
};

TEST_F(NotALibrary, EachFileGivesItsSentenceAndStatusTwo) {
  const std::string dll = folder_.Path() + "/windows/gds32.dll";
  const std::string text = folder_.Path() + "/text/gds32.dll";
  std::filesystem::create_directories(folder_.Path() + "/windows");
  std::filesystem::create_directories(folder_.Path() + "/text");
  WriteFile(dll, WindowsDllBytes());
  WriteFile(text, "This is a text file with the client library's name.\n");
  const std::vector<NotALibraryCase> cases = {
      {"a 32-bit ELF library", ELF32_LIBRARY,
       "The file is a 32-bit library, but this program is 64-bit: it needs the 64-bit client "
       "library."},
      {"a Windows DLL", dll,
       "The file is a Windows DLL, which this system cannot load: it needs a client library "
       "built for this system."},
      {"a text file", text, "The file is not a library of this system at all."},
      {"a library whose dependency is gone", MISSING_DEPENDENCY_LIBRARY,
       "The library was found, but a library it needs is missing: " MISSING_DEPENDENCY_NAME "."},
  };
  for (const NotALibraryCase& c : cases) {
    const ProgramRun run = RunChecker({"--json", "--library", c.file});
    EXPECT_EQ(run.ExitCode, 2) << c.what << "\n" << run.Output;
    const json report = ParseJsonReport(run);
    EXPECT_EQ(report["library"]["explanation"], c.sentence) << c.what;
    EXPECT_TRUE(report["library"]["error"].is_string()) << c.what;
    EXPECT_TRUE(report["library"]["path"].is_null()) << c.what;
    EXPECT_EQ(report["steps"][0]["status"], "failed") << c.what;
    EXPECT_EQ(report["steps"][1]["status"], "not run") << c.what;

    const ProgramRun textRun = RunChecker({"--library", c.file});
    EXPECT_NE(textRun.Output.find("Result: the load step failed (exit status 2)."),
              std::string::npos)
        << textRun.Output;
  }
}

TEST_F(NotALibrary, NothingFoundListsTheFoldersSearchedInOrder) {
  const ProgramRun run = RunChecker({"--json", "--library", "no-such-client.dll"},
                                    {{"LD_LIBRARY_PATH", folder_.Path() + ":/nowhere"}});
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  const json report = ParseJsonReport(run);
  const json& searched = report["library"]["searched"];
  ASSERT_GE(searched.size(), 4u) << searched.dump();
  EXPECT_EQ(searched[0], std::filesystem::path(Checker).parent_path().string())
      << "the program's own folder comes first";
  EXPECT_EQ(searched[1], folder_.Path());
  EXPECT_EQ(searched[2], "/nowhere");
  EXPECT_EQ(report["library"]["explanation"], "No file named no-such-client.dll was found in the " +
                                                  std::to_string(searched.size()) +
                                                  " folders searched.");
}

// ---- Files that would hold the loader, or that this user may not read ------------------------

// Where the file of a fault case is named: on the command line, by the "client =" line of a
// bridge's gds32.conf, or as the gds32.dll beside a copy of the checker.
enum class NamedBy { Library, BridgeClient, BesideTheProgram };

struct UnusableCase {
  const char* what;
  std::string file;
  NamedBy by;
  int status;
  std::vector<std::string> sentences;  // each in the output
};

class UnusableLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // Readable by the ordinary user that the unreadable cases run as.
    std::filesystem::permissions(folder_.Path(), std::filesystem::perms(0755));
  }

  // A copy of the build's file `built` in a folder `name` of the test's own, which that user
  // may enter: the build tree may lie where it may not (a clone in a folder of mode 0700).
  std::string ReachableCopy(const std::string& built, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(folder_.Path()) / name;
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    const std::filesystem::path copy = folder / std::filesystem::path(built).filename();
    std::filesystem::copy_file(built, copy);
    return copy.string();
  }

  // The command, run as "nobody" when the test runs as root, so that a file that only root
  // may read is unreadable to it.
  std::vector<std::string> AsOrdinaryUser(std::vector<std::string> command) const {
    if (geteuid() == 0) {
      command.insert(command.begin(),
                     {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    return command;
  }

  // A file that the user the checker runs as may not read: root's, mode 600, when the test
  // runs as root; its own, mode 000, otherwise.
  std::string UnreadableCopy(const std::string& name) {
    const std::string path = folder_.Path() + "/" + name;
    std::filesystem::copy_file(FIREBIRD_CLIENT_LIBRARY, path);
    std::filesystem::permissions(
        path, geteuid() == 0 ? std::filesystem::perms(0600) : std::filesystem::perms::none);
    return path;
  }

  TemporaryFolder folder_;
};

TEST_F(UnusableLibrary, EachIsRefusedOrEndedWithItsStatusAndSentenceInTime) {
  const std::string fifo = folder_.Path() + "/pipe.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  const std::string folder = folder_.Path() + "/a-folder";
  std::filesystem::create_directory(folder);
  const std::string unreadable = UnreadableCopy("unreadable.so");
  const std::string beside = folder_.Path() + "/beside";
  std::filesystem::create_directory(beside);
  std::filesystem::copy_file(Checker, beside + "/ibapicheck");
  const std::string besideUnreadable = beside + "/gds32.dll";
  std::filesystem::rename(UnreadableCopy("gds32.dll"), besideUnreadable);
  const std::string bridge = folder_.Path() + "/bridge";
  std::filesystem::create_directory(bridge);
  std::filesystem::copy_file(std::filesystem::path(Checker).parent_path() / "gds32.dll",
                             bridge + "/gds32.dll");
  const std::string checker = ReachableCopy(Checker, "checker");
  const std::string neverStarts = ReachableCopy(NEVER_STARTS_LIBRARY, "never-starts");

  const std::string loadEnded = "ibapicheck: the load step ran past the timeout of 2 s; ending.";
  const std::string resolveEnded =
      "ibapicheck: the resolve step ran past the timeout of 2 s; ending.";
  const std::string bridgeSubject =
      "The bridge gds32.dll could not load the Firebird client library";
  const std::vector<UnusableCase> cases = {
      {"a named pipe",
       fifo,
       NamedBy::Library,
       2,
       {fifo + ": Is a named pipe (FIFO), not a regular file.",
        "A named pipe is not a library: the loader would wait on it for a writer without end, "
        "so it was not opened."}},
      {"a named pipe",
       fifo,
       NamedBy::BridgeClient,
       4,
       {bridgeSubject, "Is a named pipe (FIFO), not a regular file."}},
      {"a folder",
       folder,
       NamedBy::Library,
       2,
       {folder + ": Is a directory",
        "The path names a folder, not a library file: name the library file inside it, such as " +
            folder + "/libfbclient.so.2."}},
      {"a folder", folder, NamedBy::BridgeClient, 4, {bridgeSubject, "Is a directory"}},
      {"an unreadable file",
       unreadable,
       NamedBy::Library,
       2,
       {unreadable + ": cannot open shared object file: Permission denied",
        "The file " + unreadable +
            " exists, but this user may not read it (or a folder on its path): the loader "
            "needs read permission on it."}},
      {"an unreadable file",
       unreadable,
       NamedBy::BridgeClient,
       4,
       {bridgeSubject, unreadable + ": cannot open shared object file: Permission denied"}},
      {"an unreadable file",
       besideUnreadable,
       NamedBy::BesideTheProgram,
       2,
       {"The file " + besideUnreadable + " exists, but this user may not read it"}},
      {"a library whose start never returns",
       neverStarts,
       NamedBy::Library,
       7,
       {"The load step ran past the timeout of 2 s.",
        "When the time ran out, the loader had not returned from loading " + neverStarts +
            ": the library's start-up code, or the reading of its file, had not finished. "
            "Nothing can cancel a load.",
        loadEnded}},
      {"a library whose start never returns",
       neverStarts,
       NamedBy::BridgeClient,
       7,
       {"The resolve step ran past the timeout of 2 s.",
        "When the time ran out, isc_get_client_version, the library's first call, had not "
        "returned: a bridge starts its client library in that call, and that start had not "
        "finished. Nothing can cancel it.",
        resolveEnded}},
  };
  for (const UnusableCase& c : cases) {
    const char* by = c.by == NamedBy::Library        ? "as --library"
                     : c.by == NamedBy::BridgeClient ? "as the bridge's client ="
                                                     : "beside the program";
    std::vector<std::string> command = {checker, "--json", "--timeout", "2"};
    if (c.by == NamedBy::Library) {
      command.insert(command.end(), {"--library", c.file});
    } else if (c.by == NamedBy::BridgeClient) {
      WriteFile(bridge + "/gds32.conf", "client = " + c.file + "\n");
      command.insert(command.end(), {"--library", bridge + "/gds32.dll"});
    } else {
      command[0] = beside + "/ibapicheck";
    }
    command.push_back(folder_.Path() + "/no.fdb");
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunProgram(AsOrdinaryUser(command), {}, "", std::chrono::seconds(60));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(run.TimedOut) << c.what << " " << by << " still ran after 60 s";
    EXPECT_EQ(run.ExitCode, c.status) << c.what << " " << by << "\n" << run.Output;
    // Time for the timeout, the grace of a later call and a loaded machine.
    EXPECT_LT(seconds, 2 + check::OverrunGraceSeconds + 5) << c.what << " " << by;
    for (const std::string& sentence : c.sentences) {
      EXPECT_NE(run.Output.find(AsInJson(sentence)), std::string::npos)
          << c.what << " " << by << ": no \"" << sentence << "\" in\n"
          << run.Output;
    }
  }
}

}  // namespace
