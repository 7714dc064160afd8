// Starting and stopping Debian's Firebird server for a test, on the loopback address only.
#include "tests/support/FirebirdServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/EngineSupport.h"
#include "tests/support/ServerHelpers.h"

namespace enginetest {

namespace {

// Debian's security database, copied for a server whose SYSDBA logs in with Legacy_Auth.
constexpr const char* SystemSecurityDatabase = "/var/lib/firebird/3.0/system/security3.fdb";

}  // namespace

// The files are made first, by isql-fb working embedded under the same configuration, and the
// server process is forked only once they are complete. On a new object, a failure before the fork
// leaves pid_ at -1, so a later Stop does nothing.
bool FirebirdServer::Start(const std::string& folder, const std::string& password,
                           const std::string& databaseInFolder, const ServerSetup& setup) {
  folder_ = folder;
  const std::string root = folder + "/root";
  const std::string lock = folder + "/lock";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(lock);
  std::filesystem::create_directories(std::filesystem::path(databaseInFolder).parent_path());
  // With an error_code a failed link becomes a test failure instead of an exception. An existing
  // link counts as a failure too, so a folder serves for one Start.
  std::error_code linkError;
  std::filesystem::create_directory_symlink(FIREBIRD_INTL_FOLDER, root + "/intl", linkError);
  if (linkError) {
    ADD_FAILURE() << "could not link the character sets at " << root
                  << "/intl: " << linkError.message();
    return false;
  }

  port_ = FreeLoopbackPort();
  if (port_ == 0) {
    ADD_FAILURE() << "found no free port on 127.0.0.1";
    return false;
  }
  const std::string settings =
      "# The test server's own configuration: loopback only, a port and a security\n"
      "# database of its own.\n"
      "RemoteBindAddress = 127.0.0.1\n"
      "RemoteServicePort = " +
      std::to_string(port_) + "\nSecurityDatabase = " + root + "/security.fdb\n" +
      setup.ExtraSettings;
  WriteFile(root + "/firebird.conf", settings);
  // Kept in a member because RunIsql uses it again after Start: isql-fb and the server must share
  // one configuration root and one lock folder.
  environment_ = {
      {"FIREBIRD", root}, {"FIREBIRD_LOCK", lock}, {"ISC_USER", ""}, {"ISC_PASSWORD", ""}};

  // ALTER USER needs an account that exists already, which the copied security database has to
  // bring. In the other branch the security database starts empty, so SYSDBA is created while
  // isql-fb is attached to it; the test database follows in a second run, which is skipped if the
  // first failed.
  if (setup.LegacySysdba) {
    std::error_code copyError;
    std::filesystem::copy_file(SystemSecurityDatabase, root + "/security.fdb", copyError);
    if (copyError) {
      ADD_FAILURE() << "could not copy " << SystemSecurityDatabase << ": " << copyError.message();
      return false;
    }
    if (!RunIsql("CREATE DATABASE " + Quoted(databaseInFolder) +
                     " USER 'SYSDBA';\nALTER USER SYSDBA PASSWORD " + Quoted(password) +
                     " USING PLUGIN Legacy_UserManager;\n" + setup.Statements + "COMMIT;\n",
                 password, "the test database and the Legacy_Auth login")) {
      return false;
    }
  } else if (!RunIsql("CREATE DATABASE " + Quoted(root + "/security.fdb") +
                          " USER 'SYSDBA';\nCREATE USER SYSDBA PASSWORD " + Quoted(password) +
                          ";\nCOMMIT;\n",
                      password, "the security database") ||
             !RunIsql("CREATE DATABASE " + Quoted(databaseInFolder) + " USER 'SYSDBA';\n" +
                          setup.Statements + "COMMIT;\n",
                      password, "the test database")) {
    return false;
  }
  // Written only after the isql-fb runs above, which these lines could hinder. Later runs read the
  // same file, so they are subject to them too.
  if (!setup.ServerOnlySettings.empty()) {
    WriteFile(root + "/firebird.conf", settings + setup.ServerOnlySettings);
  }

  // This comes after the last file is written, so that nothing stays with the old owner. The walk
  // does not yield the folder itself, hence the separate first call. lchown changes the intl link
  // and not the system folder it points to, which the iterator does not enter either.
  if (setup.RunAsUid >= 0) {
    std::error_code walkError;
    bool given = lchown(folder.c_str(), setup.RunAsUid, setup.RunAsGid) == 0;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, walkError);
         given && !walkError && entry != std::filesystem::recursive_directory_iterator();
         entry.increment(walkError)) {
      given = lchown(entry->path().c_str(), setup.RunAsUid, setup.RunAsGid) == 0;
    }
    if (!given || walkError) {
      ADD_FAILURE() << "could not give " << folder << " to user " << setup.RunAsUid << ": "
                    << std::strerror(errno);
      return false;
    }
  }

  // Built before the fork, because allocating memory in the child is not safe if another thread
  // held the allocator's lock. envp points into these strings, so the vector must stay unchanged
  // until the exec.
  std::vector<std::string> variables = ChangedEnvironment(environment_);
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  std::string program = FIREBIRD_SERVER_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  const std::string outputPath = folder + "/server-output.txt";
  // Taken before the fork so that the child can compare it with getppid(): if the parent died
  // before the death signal was set, no signal would come, and the child has to exit by itself.
  const pid_t parent = getpid();
  const std::string folderPath = folder;
  const int runAsUid = setup.RunAsUid;
  const int runAsGid = setup.RunAsGid;

  const auto started = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec. The server works in the test's folder
    // and leaves no core file should it crash. A change of user clears the parent-death
    // signal, so it is set after it.
    if (runAsUid >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(runAsGid) != 0 || setuid(runAsUid) != 0)) {
      _exit(125);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent || chdir(folderPath.c_str()) != 0) {
      _exit(126);
    }
    ExecServer(argv, envp.data(), outputPath.c_str());
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  // Each round also checks whether the child has ended, so an early exit is reported at once and
  // not after the full wait. waitpid has then reaped it, and pid_ is reset so that Stop cannot
  // signal a process that later gets the same number.
  while (!IsListening()) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "the server " << FIREBIRD_SERVER_PROGRAM << " ended before it listened on "
                    << "127.0.0.1:" << port_ << ", saying: " << ServerOutput();
      return false;
    }
    if (Since(started) > WaitLimit) {
      ADD_FAILURE() << "the server did not listen on 127.0.0.1:" << port_ << " within "
                    << WaitLimit.count() << " s; it said: " << ServerOutput();
      Stop();
      return false;
    }
    std::this_thread::sleep_for(PollInterval);
  }
  // Counts from just before the fork, without the isql-fb runs, and is only as fine as
  // PollInterval.
  startTime_ = Since(started);
  return true;
}

void FirebirdServer::Stop() {
  if (pid_ <= 0) {
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  // A stopped process would keep SIGTERM pending and never act on it, so it is continued first.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  int status = 0;
  killed_ = false;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (Since(started) > StopGrace) {
      killed_ = true;
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block; it reaps the child, which would
      // otherwise remain a zombie.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(PollInterval);
  }
  stopTime_ = Since(started);
  // Makes a second Stop harmless, as when both SuiteServer's destructor and its base's call it.
  pid_ = -1;
}

void FirebirdServer::Pause() {
  if (pid_ > 0) {
    kill(pid_, SIGSTOP);
  }
}

void FirebirdServer::Resume() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);
  }
}

bool FirebirdServer::RunIsql(const std::string& statements, const std::string& secret,
                             const char* what, std::string* output) {
  // With -bail isql-fb stops at the first failing statement and exits with a non-zero status,
  // which the check below relies on.
  const ProgramRun run =
      RunProgram({ISQL_PROGRAM, "-q", "-bail"}, environment_, statements, WaitLimit);
  if (run.ExitCode != 0) {
    ADD_FAILURE() << "isql-fb could not " << what << " (exit " << run.ExitCode
                  << (run.TimedOut ? ", timed out" : "") << "): " << Without(run.Output, secret);
    return false;
  }
  if (output != nullptr) {
    *output = run.Output;
  }
  return true;
}

// Connects over TCP, so the running server does the counting. The query leaves out system
// attachments and its own: with two test clients connected, isql-fb prints 2 and that is returned.
int FirebirdServer::UserAttachments(const std::string& database, const std::string& password) {
  std::string output;
  if (!RunIsql("CONNECT " + Quoted("127.0.0.1/" + std::to_string(port_) + ":" + database) +
                   " USER 'SYSDBA' PASSWORD " + Quoted(password) +
                   ";\nSET HEADING OFF;\nSELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                   "MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION;\n",
               password, "count the server's attachments", &output)) {
    return -1;
  }
  std::istringstream words(output);
  int count = -1;
  // With headings off the first word must be the number; empty output or a message fails the
  // extraction.
  if (!(words >> count) || count < 0) {
    ADD_FAILURE() << "isql-fb answered no attachment count: " << Without(output, password);
    return -1;
  }
  return count;
}

bool FirebirdServer::IsListening() const { return IsListeningOnLoopback(port_); }

// A file that is missing or cannot be opened also gives "(nothing)", so messages never end in a
// blank.
std::string FirebirdServer::ServerOutput() const {
  std::ifstream file(folder_ + "/server-output.txt");
  std::stringstream text;
  text << file.rdbuf();
  return text.str().empty() ? "(nothing)" : text.str();
}

// The path is appended as it stands, so it needs its leading slash: "/tmp/a" and "/data/x.fdb"
// give "/tmp/a/data/x.fdb". folder_ is declared before database_ and so exists when its path is
// read.
SuiteServer::SuiteServer(const std::string& databaseInFolder, const ServerSetup& setup)
    : password_(NewPassword()), database_(folder_.Path() + databaseInFolder) {
  started_ = Start(folder_.Path(), password_, database_, setup);
}

// Needed although the base destructor stops the server too: that one runs after folder_ is
// destroyed, when the server's files would already be gone.
SuiteServer::~SuiteServer() { Stop(); }

}  // namespace enginetest
