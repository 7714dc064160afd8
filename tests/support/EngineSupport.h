// Helpers for the tests of the bridge against the real Firebird client library: files and
// folders, child programs with bounded waits, and the program's entry points pointed straight
// at Firebird's library for comparison.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ibprocs/ibprocs.h"
#include "platform/DynamicLoading.h"
#include "sysutils/Exception.h"
#include "tests/support/TemporaryFolder.h"

namespace enginetest {

// The program's fixed database path, and where drive d: puts it by default beside the bridge.
inline const std::string FixedPath =
    "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb";
inline const std::string FixedPathInDrive =
    "/InterBase Corp/InterBase/examples/database/employee.gdb";
inline const std::string DefaultDriveD = "/drives/d";

// The version text of a Firebird 3 engine: "LI-V6.3.<build> Firebird 3.0".
inline const char* const Firebird3Version = R"(LI-V6\.3\.[0-9]+\.[0-9]+ Firebird 3\.0)";

// The folder of the gds32.dll that the program's loader loaded, found from the address of its
// isc_attach_database; empty when nothing is loaded.
std::string LoadedLibraryFolder();

// Succeeds, with `folder` set to its folder, when the loaded gds32.dll is the bridge; fails
// saying why when none is loaded or it is Firebird's own library.
testing::AssertionResult BridgeIsLoaded(std::string& folder);

// This machine's host name, as the engine reports it for its site.
std::string HostName();

// Writes `text` to `path`, replacing the file; fails the test when it cannot.
void WriteFile(const std::string& path, const std::string& text);

// The one temporary folder of the tests (tests/support/TemporaryFolder.h).
using TemporaryFolder = testsupport::TemporaryFolder;

// What a child program did: its exit status (-1 when it was killed or did not start) and what
// it wrote to its output and error streams.
struct ProgramRun {
  int ExitCode = -1;
  bool TimedOut = false;
  std::string Output;
};

// This process's environment as NAME=value texts, changed by `changes`: a value replaces the
// variable, an empty value unsets it.
std::vector<std::string> ChangedEnvironment(const std::map<std::string, std::string>& changes);

// Runs `arguments` (the program's absolute path first) with this process's
// environment changed by `environment` (a value replaces the variable, an empty value unsets
// it), `input` on its standard input, and waits at most `limit` for it to end; a program
// still running then is killed.
ProgramRun RunProgram(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      const std::string& input, std::chrono::seconds limit);

// A program kept running while a test works beside it: started with its standard input on a
// pipe that the test holds open, so that a program reading its commands from there (isql-fb)
// waits for more until the object goes; its output is read until a text appears. Killed when
// it has not ended within five seconds of its input closing.
class HeldProgram {
 public:
  // Starts `arguments` as RunProgram does and writes `input` to it.
  HeldProgram(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment, const std::string& input);
  ~HeldProgram();
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;

  // Succeeds once the program's output holds `text`; fails, with the output so far, when the
  // program ends or `limit` passes first.
  testing::AssertionResult WaitForOutput(const std::string& text, std::chrono::seconds limit);

  // Closes the program's input and waits for it to end: its exit status, or -1 when it had to
  // be killed or did not start.
  int Finish();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string seen_;
};

// Makes a new database at `path` with isql-fb's CREATE DATABASE as SYSDBA, embedded, with this
// process's environment changed by `environment`; fails, with isql's words, where it cannot.
testing::AssertionResult CreateDatabase(const std::string& path,
                                        const std::map<std::string, std::string>& environment = {});

// A password of 24 letters and digits from the system's random source.
std::string NewPassword();

// Runs `action`, which must raise Exception, and returns its message; fails the test when
// nothing is raised.
template <typename Action>
std::string RaisedMessage(Action action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.Message();
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

// While it lives, the program's entry-point variables hold Firebird's client library's own
// addresses instead of the bridge's, so that the program's routines make their calls on
// Firebird directly; the bridge's addresses come back when it goes.
class DirectOnFirebird {
 public:
  DirectOnFirebird();
  ~DirectOnFirebird();
  DirectOnFirebird(const DirectOnFirebird&) = delete;
  DirectOnFirebird& operator=(const DirectOnFirebird&) = delete;

 private:
  HMODULE library_;
  std::array<FARPROC, EntryPointCount> saved_{};
};

// The version and site texts that the program's routines read for one attachment.
struct DatabaseFacts {
  std::string Version;
  std::string Site;
};

// Attaches through the program's routines, as the attach command does, reads the version and
// the site, and detaches again. The connection state is as it was afterwards.
DatabaseFacts ReadFacts(const std::string& path, const std::string& user,
                        const std::string& password);

// Expects `facts` to be Firebird 3's version text and this machine's host name.
void ExpectFirebird3OnThisHost(const DatabaseFacts& facts);

// Expects `bridged`, read through the bridge, to equal what the same routines read for `path`
// with their calls made on Firebird's library directly.
void ExpectFirebirdsOwnFacts(const DatabaseFacts& bridged, const std::string& path,
                             const std::string& user, const std::string& password);

// The database file that the engine reports for the attachment `handle`, read with the
// isc_info_db_id item through the entry point the program resolved.
std::string AttachedFileName(isc_db_handle handle);

// Detaches the attachment `handle` through the entry point the program resolved; fails the
// test when the library refuses.
void Detach(isc_db_handle handle);

// The lines of a text joined with CR LF, as the program joins the library's messages.
std::string Lines(const std::vector<std::string>& lines);

}  // namespace enginetest
