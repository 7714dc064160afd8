// Firebird 4.0 from Debian 13, in the root that scripts/lib/firebird4-root builds and keeps:
// programs run inside it, and a private 4.0 server there on 127.0.0.1, started and stopped by
// a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/EngineSupport.h"

namespace enginetest {

// The root's folder, as the script names it (FIREBIRD4_ROOT).
std::string Firebird4Root();

// Why the root cannot be used (it is missing, or its build never finished: no stamp); empty
// when it is complete.
std::string Firebird4RootAbsence();

// Whether the tests run under CI (CI set and not empty), whose machines build the root.
bool RunsUnderCi();

// In a test's SetUp: skips the test, saying why, when the root is absent on a developer's
// machine; fails it under CI, where its absence is a fault of the machine's set-up.
#define REQUIRE_FIREBIRD4_ROOT()                                                            \
  if (const std::string absence = ::enginetest::Firebird4RootAbsence(); !absence.empty()) { \
    if (::enginetest::RunsUnderCi()) {                                                      \
      FAIL() << absence << " (CI builds it with scripts/setup)";                            \
    }                                                                                       \
    GTEST_SKIP() << absence << "; run scripts/setup to build it";                           \
  }

// The folder of a test seen from inside the root, where InRootCommand mounts it.
inline const std::string InRootFolder = "/tmp";

// The folder, inside the root, on the library path of the programs run there: empty unless
// CopySanitizerRuntimes or CopyLibrariesTheRootLacks filled it.
inline const std::string InRootLibraries = "/tmp/lib";

// Where, inside the root, a program finds the leak checker's suppressions file that this
// process's LSAN_OPTIONS names: CopySanitizerRuntimes puts a copy there.
inline const std::string InRootLeakSuppressions = InRootLibraries + "/lsan.supp";

// A build under the sanitizers links its programs with their runtimes, which the root does not
// hold: copies the ones that this process runs with into the test's `folder`, where
// InRootLibraries finds them, and the suppressions file that LSAN_OPTIONS names (a path outside
// the root) to InRootLeakSuppressions. Fails the test when one cannot be copied.
void CopySanitizerRuntimes(const std::string& folder);

// A program built here may need libraries that the root has none of under their names (the
// exporter's libmicrohttpd, yaml-cpp): copies each library of `program`, as this machine's
// loader resolves them, that the root's library folders lack, into `folder`'s lib/, where
// InRootLibraries finds it. The root's own copy of a library is used wherever it has one. Fails
// the test when ldd cannot list them or one cannot be copied.
void CopyLibrariesTheRootLacks(const std::string& program, const std::string& folder);

// The environment changes for a program inside the root: InRootLibraries as its library path,
// none of the caller's Firebird settings, a home, lock, cache, settings and data folder in the
// test's folder, so that nothing is written into the kept root, and, when this process's
// LSAN_OPTIONS names a suppressions file, the same options naming InRootLeakSuppressions.
std::map<std::string, std::string> InRootEnvironment();

// The command that runs `arguments` (a program's path inside the root first) inside the root,
// in a mount namespace of its own, so that every mount goes when the program ends: the
// machine's /proc and /dev are mounted in the root, the test's `folder` is the root's /tmp
// (InRootFolder), and `configuration`, unless empty, a file in the test's folder, is mounted
// over the root's /etc/firebird/4.0/firebird.conf, which the 4.0 server and engine read
// whatever FIREBIRD says. For RunProgram and HeldProgram.
std::vector<std::string> InRootCommand(const std::string& folder, const std::string& configuration,
                                       const std::vector<std::string>& arguments);

// The root's firebird.conf with `settings` first (the first setting of a name wins) and the
// lines that a private server replaces left out: its bind address, port, security database
// and the include of the package's port file. Empty, having failed the test, when the root's
// file cannot be read.
std::string PrivateConfiguration(const std::string& settings);

// A private Firebird 4.0 server inside the root: a folder of its own (the root's /tmp for it),
// its own firebird.conf and copy of the package's security4.fdb with a new SYSDBA password, an
// empty database, and a free port on 127.0.0.1. Stopped when it goes; every mount it made goes
// with its process.
class Firebird4Server {
 public:
  // Starts the server with `extraSettings` (lines such as "WireCrypt = Disabled\n") in its
  // firebird.conf, and waits at most 30 seconds for it to listen. Started() says whether it
  // did; when it did not, the test was failed with the reason.
  explicit Firebird4Server(const std::string& extraSettings = {});
  ~Firebird4Server();
  Firebird4Server(const Firebird4Server&) = delete;
  Firebird4Server& operator=(const Firebird4Server&) = delete;

  bool Started() const { return pid_ > 0; }
  // Asks the server to stop (SIGTERM), waits for it at most 5 seconds, then kills it.
  void Stop();

  const std::string& Folder() const { return folder_.Path(); }
  const std::string& Password() const { return password_; }
  int Port() const { return port_; }
  // The database's path as the server sees it, inside the root.
  std::string Database() const { return InRootFolder + "/data/test.fdb"; }
  // The database's path outside the root.
  std::string DatabaseOutside() const { return Folder() + "/data/test.fdb"; }
  // The connection name of the database: "127.0.0.1/<port>:<path>".
  std::string ConnectionName() const {
    return "127.0.0.1/" + std::to_string(port_) + ":" + Database();
  }
  // What the server wrote: its output and its log.
  std::string ServerOutput() const;

 private:
  bool Start(const std::string& extraSettings);

  TemporaryFolder folder_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs the root's 4.0 isql-fb, embedded, inside the root with the test's `folder` and
// `configuration` as InRootCommand mounts them, `statements` on its input; `secret` is blotted
// out of a failure's message. Returns its output, having failed the test with it when isql-fb
// ended with another status than 0.
std::string RunIsql4(const std::string& folder, const std::string& configuration,
                     const std::string& statements, const std::string& secret = {});

}  // namespace enginetest
