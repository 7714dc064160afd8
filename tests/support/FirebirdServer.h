// Debian's Firebird server, run by a test on 127.0.0.1 and a free port with a configuration
// root, lock folder, security database and SYSDBA password of its own, and stopped by it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

#include "tests/support/EngineSupport.h"

namespace enginetest {

// What a test server is set up with beyond its port, folders and SYSDBA password.
struct ServerSetup {
  // Lines added to the server's firebird.conf, such as "WireCrypt = Disabled\n".
  std::string ExtraSettings;
  // SYSDBA's password is set for Legacy_UserManager, in a copy of the system's security
  // database (a new one lacks the tables that plugin needs); ExtraSettings must then name
  // Legacy_UserManager in UserManager.
  bool LegacySysdba = false;
  // Statements run by isql-fb, embedded as SYSDBA in the server's configuration, in the test
  // database once it is made and before the server starts, such as a CREATE USER.
  std::string Statements = "";
  // Lines added to the server's firebird.conf after its files are made, for the server alone:
  // such as "DatabaseAccess = None\n", under which isql-fb could not make them.
  std::string ServerOnlySettings = "";
  // The user and group the server runs as, for a test run as root; -1 to run as the test does.
  // Its folder, with everything the start made in it, is given to them; the folders above it
  // must let them search (the test's business).
  int RunAsUid = -1;
  int RunAsGid = -1;
};

class FirebirdServer {
 public:
  FirebirdServer() = default;
  ~FirebirdServer() { Stop(); }
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  // Prepares the server's files in `folder` (which must exist), sets SYSDBA's `password` in
  // its own security database, creates the empty database `databaseInFolder` (a path inside
  // `folder`), starts the server and waits at most 30 seconds for it to listen. Returns false,
  // having failed the test with the reason, when any step fails; the password never appears
  // in a message. The server dies with this process should the test end without Stop.
  bool Start(const std::string& folder, const std::string& password,
             const std::string& databaseInFolder, const ServerSetup& setup = {});

  // Asks the server to stop (SIGTERM) and waits for it at most 5 seconds, then kills it
  // (SIGKILL). A paused server is resumed first. Does nothing when it is not running.
  void Stop();

  // Stops the server's process where it stands (SIGSTOP), so that it answers nothing while
  // the kernel still takes connections for it, and lets it go on again (SIGCONT).
  void Pause();
  void Resume();

  // The attachments that users hold on `database` (a path in the server's folder), other than
  // the one that asks: read from MON$ATTACHMENTS by isql-fb, logged in as SYSDBA with
  // `password`. -1, having failed the test with the reason, when isql-fb cannot tell.
  int UserAttachments(const std::string& database, const std::string& password);

  int Port() const { return port_; }
  // The server's process while it runs, -1 otherwise.
  pid_t Pid() const { return pid_; }
  std::chrono::milliseconds StartTime() const { return startTime_; }
  std::chrono::milliseconds StopTime() const { return stopTime_; }
  // Whether the latest Stop had to kill the server.
  bool Killed() const { return killed_; }

 private:
  bool RunIsql(const std::string& statements, const std::string& secret, const char* what,
               std::string* output = nullptr);
  bool IsListening() const;
  std::string ServerOutput() const;

  std::string folder_;
  std::map<std::string, std::string> environment_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::chrono::milliseconds startTime_{0};
  std::chrono::milliseconds stopTime_{0};
  bool killed_ = false;
};

// The private server of one test suite: a temporary folder of its own, a new SYSDBA password,
// and a server started there on an empty database at `databaseInFolder`, a path under that
// folder ("/data/x.fdb"). The server is stopped, then its folder removed, when it goes.
class SuiteServer : public FirebirdServer {
 public:
  explicit SuiteServer(const std::string& databaseInFolder, const ServerSetup& setup = {});
  ~SuiteServer();

  // Whether the server started; when it did not, the test was failed with the reason.
  bool Started() const { return started_; }
  const std::string& Folder() const { return folder_.Path(); }
  const std::string& Password() const { return password_; }
  // The database's absolute path.
  const std::string& Database() const { return database_; }
  // "127.0.0.1/<port>", as a connection name names the server.
  std::string Address() const { return "127.0.0.1/" + std::to_string(Port()); }

 private:
  TemporaryFolder folder_;
  std::string password_;
  std::string database_;
  bool started_ = false;
};

}  // namespace enginetest
