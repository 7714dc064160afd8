// Running programs and a private Firebird 4.0 server inside the Debian 13 root of the tests.
#include "tests/support/Firebird4Root.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/EngineSupport.h"
#include "tests/support/ServerHelpers.h"

namespace enginetest {

namespace {

// The package's files inside the root.
constexpr const char* SecurityDatabase = "/var/lib/firebird/4.0/system/security4.fdb";
// The script below mounts a test's configuration over this same path inside the root, so the two
// must be changed together.
constexpr const char* Configuration = "/etc/firebird/4.0/firebird.conf";
// Firebird4RootAbsence takes a root without this file for one that was not finished.
constexpr const char* Stamp = "/.ibapitest-complete";

// Mounts what the root needs in the namespace that unshare made, then becomes the program
// inside the root. Its arguments: the root, the test's folder, the configuration ("" for the
// root's own), then the program and its arguments. The engine's log, which the 4.0 package
// keeps beside its library, is a file of the test's too, so that the kept root stays as built.
constexpr const char* MountAndEnter = R"(root=$1 folder=$2 conf=$3
shift 3
mount --bind /proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind "$folder" "$root/tmp"
if [ -n "$conf" ]; then mount --bind "$conf" "$root/etc/firebird/4.0/firebird.conf"; fi
log=$root/usr/lib/x86_64-linux-gnu/firebird/4.0/firebird4.0.log
if [ -f "$log" ]; then
  : >>"$folder/firebird4.0.log"
  mount --bind "$folder/firebird4.0.log" "$log"
fi
exec /usr/sbin/chroot "$root" "$@")";

// The value of `name` in this process's sanitizer options `variable` ("a=1:name=value:b=2"),
// empty when it is not set.
std::string SanitizerOption(const char* variable, const std::string& name) {
  // An unset variable is read as an empty text, since a string cannot be built from a null
  // pointer.
  const char* options = std::getenv(variable);
  std::istringstream items(options == nullptr ? "" : options);
  std::string item;
  std::string value;
  while (std::getline(items, item, ':')) {
    // rfind with position 0 tests only the start of the item. The loop does not stop at a match,
    // so the last of several settings of the same name is the one returned.
    if (item.rfind(name + "=", 0) == 0) {
      value = item.substr(name.size() + 1);
    }
  }
  return value;
}

// The options `variable` with `name`'s value replaced by `value`.
std::string WithSanitizerOption(const char* variable, const std::string& name,
                                const std::string& value) {
  const char* options = std::getenv(variable);
  std::istringstream items(options == nullptr ? "" : options);
  std::string item;
  std::string result;
  while (std::getline(items, item, ':')) {
    // Earlier settings of `name` are left out and the new one goes last: "a=1:suppressions=/x:b=2"
    // becomes "a=1:b=2:" followed by the new setting.
    if (!item.empty() && item.rfind(name + "=", 0) != 0) {
      result += item + ":";
    }
  }
  return result + name + "=" + value;
}

// A file that cannot be opened gives an empty text and no failure, so ServerOutput can be used
// before the server has written anything.
std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// These are changes in RunProgram's sense, so an empty value unsets the variable. That keeps the
// caller's Firebird location, user and password out of the root, while the home, lock and XDG
// folders lead into the test's own folder.
std::map<std::string, std::string> InRootEnvironment() {
  const std::string tmp = InRootFolder;
  std::map<std::string, std::string> leakOptions;
  // A suppressions path from outside means nothing after chroot, so it is replaced by the place
  // where CopySanitizerRuntimes puts its copy. Without such a setting LSAN_OPTIONS passes through
  // unchanged.
  if (!SanitizerOption("LSAN_OPTIONS", "suppressions").empty()) {
    leakOptions["LSAN_OPTIONS"] =
        WithSanitizerOption("LSAN_OPTIONS", "suppressions", InRootLeakSuppressions);
  }
  std::map<std::string, std::string> environment = {{"LD_LIBRARY_PATH", InRootLibraries},
                                                    {"FIREBIRD", ""},
                                                    {"ISC_USER", ""},
                                                    {"ISC_PASSWORD", ""},
                                                    {"HOME", tmp},
                                                    {"FIREBIRD_LOCK", tmp + "/lock"},
                                                    {"XDG_CACHE_HOME", tmp + "/cache"},
                                                    {"XDG_CONFIG_HOME", tmp + "/config"},
                                                    {"XDG_DATA_HOME", tmp + "/share"},
                                                    {"XDG_RUNTIME_DIR", ""}};
  environment.merge(leakOptions);
  return environment;
}

std::string Firebird4Root() { return FIREBIRD4_ROOT; }

// The runtimes are found among the files mapped into this very process, so a test built without a
// shared sanitizer runtime copies none. The files go below `folder`, which the script mounts as
// the root's /tmp.
void CopySanitizerRuntimes(const std::string& folder) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const std::string libraries = folder + "/lib";
  std::filesystem::create_directories(libraries);
  if (const std::string suppressions = SanitizerOption("LSAN_OPTIONS", "suppressions");
      !suppressions.empty()) {
    std::error_code error;
    // The target is named by its path inside the root. Cutting InRootFolder off the front and
    // putting `folder` there gives the same file as seen from outside.
    std::filesystem::copy_file(suppressions,
                               folder + InRootLeakSuppressions.substr(InRootFolder.size()),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
      ADD_FAILURE() << "could not copy the leak checker's suppressions " << suppressions << ": "
                    << error.message();
    }
  }
  while (std::getline(maps, line)) {
    // The file's path is the last field of a line in maps, and the fields before it hold no slash.
    // A mapping without a file, such as the heap, has none and is skipped.
    const auto slash = line.find('/');
    if (slash == std::string::npos) {
      continue;
    }
    const std::filesystem::path file = line.substr(slash);
    // Copied under the name that programs ask for: libasan.so.8.0.0 as libasan.so.8.
    std::string name = file.filename().string();
    const auto so = name.find(".so.");
    if (so != std::string::npos) {
      // In "libasan.so.8.0.0" the ".so." is at 7, so the search for the next dot starts at 11 and
      // finds it at 12, which leaves "libasan.so.8". With no further dot the name stays whole.
      name = name.substr(0, name.find('.', so + 4));
    }
    for (const char* runtime : {"libasan.", "libubsan.", "liblsan.", "libtsan."}) {
      // One library fills several lines of maps, one for each mapped part. The test for an
      // existing copy makes the later lines do nothing.
      if (name.rfind(runtime, 0) == 0 && !std::filesystem::exists(libraries + "/" + name)) {
        std::error_code error;
        std::filesystem::copy_file(file, libraries + "/" + name, error);
        if (error) {
          ADD_FAILURE() << "could not copy the sanitizer runtime " << file << ": "
                        << error.message();
        }
      }
    }
  }
}

// ldd runs outside the root and so names this machine's files. Those that the root does not hold
// under the same name are copied to the folder's lib, next to the sanitizer runtimes.
void CopyLibrariesTheRootLacks(const std::string& program, const std::string& folder) {
  const ProgramRun ldd = RunProgram({"/usr/bin/ldd", program}, {}, "", std::chrono::seconds(30));
  if (ldd.ExitCode != 0) {
    ADD_FAILURE() << "ldd could not list the libraries of " << program << ": " << ldd.Output;
    return;
  }
  const std::string libraries = folder + "/lib";
  std::filesystem::create_directories(libraries);
  // "\tlibmicrohttpd.so.12 => /lib/x86_64-linux-gnu/libmicrohttpd.so.12 (0x...)"
  const std::regex line(R"(^\s*(\S+) => (/\S+) \(0x[0-9a-f]+\)\s*$)");
  std::istringstream lines(ldd.Output);
  std::string text;
  while (std::getline(lines, text)) {
    std::smatch found;
    if (!std::regex_match(text, found, line)) {
      // Lines without an arrow and an absolute path, such as the kernel's linux-vdso, the loader
      // itself or a library that was "not found", are passed over.
      continue;
    }
    const std::string name = found[1];
    bool inRoot = false;
    for (const char* place : {"/lib/x86_64-linux-gnu/", "/usr/lib/x86_64-linux-gnu/", "/lib64/",
                              "/usr/lib64/", "/lib/", "/usr/lib/"}) {
      std::error_code error;
      // The form with an error code does not throw, so a folder that cannot be examined counts as
      // not holding the library.
      inRoot = inRoot || std::filesystem::exists(Firebird4Root() + place + name, error);
    }
    // The second test lets the function be called for several programs with one folder: a library
    // copied for the first is not copied again for the next.
    if (inRoot || std::filesystem::exists(libraries + "/" + name)) {
      continue;
    }
    std::error_code error;
    std::filesystem::copy_file(std::string(found[2]), libraries + "/" + name, error);
    if (error) {
      ADD_FAILURE() << "could not copy " << found[2] << " for " << program << ": "
                    << error.message();
    }
  }
}

// An empty answer means that the root can be used. Otherwise the text tells a root that is not
// there from one without its stamp.
std::string Firebird4RootAbsence() {
  std::error_code error;
  if (!std::filesystem::is_directory(Firebird4Root(), error)) {
    return "the Firebird 4.0 root " + Firebird4Root() + " does not exist";
  }
  if (!std::filesystem::is_regular_file(Firebird4Root() + Stamp, error)) {
    return "the Firebird 4.0 root " + Firebird4Root() + " is incomplete (no " + Stamp + ")";
  }
  return {};
}

// A variable that is set but empty counts as not set. Its value is not looked at further, so
// "false" counts as yes.
bool RunsUnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// unshare gives the shell a mount namespace of its own with private propagation, so the script's
// mounts do not show in the rest of the system and go when its last process ends.
std::vector<std::string> InRootCommand(const std::string& folder, const std::string& configuration,
                                       const std::vector<std::string>& arguments) {
  // After -c and the script, the shell takes "in-root" as $0 and the next three as $1 to $3, so
  // their order must match the script's first line. Its "shift 3" then leaves the program and its
  // arguments in "$@". The -e ends the shell when a mount fails, so the program does not start in
  // a half-made root.
  std::vector<std::string> command = {
      "/usr/bin/unshare", "--mount", "--propagation", "private", "--",         "/bin/sh", "-ec",
      MountAndEnter,      "in-root", Firebird4Root(), folder,    configuration};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string PrivateConfiguration(const std::string& settings) {
  const std::string own = Firebird4Root() + Configuration;
  std::ifstream file(own);
  if (!file) {
    ADD_FAILURE() << "could not read " << own;
    return {};
  }
  static const std::regex replaced(
      R"(^\s*(RemoteBindAddress|RemoteServicePort|SecurityDatabase)\s*=.*|^\s*include\s+service-port\.conf\s*$)",
      std::regex::icase);
  // The text begins with this heading whenever the file could be read, so an empty result can only
  // mean the failure above. Start relies on that.
  std::string text =
      "# A private test server's settings; the package's follow, less the lines "
      "these replace.\n" +
      settings + "\n";
  std::string line;
  while (std::getline(file, line)) {
    // "RemoteServicePort = 3050" is dropped in favour of the caller's line, whatever its case or
    // leading blanks. "#RemoteServicePort = 3050" does not match and stays as a comment.
    if (!std::regex_match(line, replaced)) {
      text += line + "\n";
    }
  }
  return text;
}

std::string RunIsql4(const std::string& folder, const std::string& configuration,
                     const std::string& statements, const std::string& secret) {
  const ProgramRun run =
      RunProgram(InRootCommand(folder, configuration, {"/usr/bin/isql-fb", "-q", "-bail"}),
                 InRootEnvironment(), statements, WaitLimit);
  // A failure is recorded but the output is still returned, so a caller that must not go on has to
  // ask the test whether it failed. The output passes through Without before it is shown, because
  // isql may repeat a statement that holds the secret.
  if (run.ExitCode != 0) {
    ADD_FAILURE() << "the 4.0 isql-fb in the root failed (exit " << run.ExitCode
                  << (run.TimedOut ? ", timed out" : "") << "): " << Without(run.Output, secret);
  }
  return run.Output;
}

// The constructor does not throw for a server that failed to start. Stop clears away a process
// that Start left running, and the test carries the failure.
Firebird4Server::Firebird4Server(const std::string& extraSettings) : password_(NewPassword()) {
  if (!Start(extraSettings)) {
    Stop();
  }
}

Firebird4Server::~Firebird4Server() { Stop(); }

// The order matters: the security database is copied and the configuration written before isql
// sets the password, and the server starts last, on files that are ready.
bool Firebird4Server::Start(const std::string& extraSettings) {
  const std::string& folder = folder_.Path();
  std::filesystem::create_directories(folder + "/data");
  std::error_code copyError;
  // The server gets a copy because setting the password changes the file, and the root is shared
  // by later tests.
  std::filesystem::copy_file(Firebird4Root() + SecurityDatabase, folder + "/security4.fdb",
                             copyError);
  if (copyError) {
    ADD_FAILURE() << "could not copy the root's " << SecurityDatabase << ": "
                  << copyError.message();
    return false;
  }
  port_ = FreeLoopbackPort();
  if (port_ == 0) {
    ADD_FAILURE() << "found no free port on 127.0.0.1";
    return false;
  }
  const std::string configuration = folder + "/firebird.conf";
  // SecurityDatabase is given as the server sees it from inside the root, though it is the file
  // just copied to `folder`. The caller's extra settings come after these three.
  const std::string text = PrivateConfiguration(
      "RemoteBindAddress = 127.0.0.1\nRemoteServicePort = " + std::to_string(port_) +
      "\nSecurityDatabase = " + InRootFolder + "/security4.fdb\n" + extraSettings);
  if (text.empty()) {
    return false;
  }
  WriteFile(configuration, text);
  // The root's engine, embedded, reads the same settings: the password goes into this
  // server's own copy of the security database.
  RunIsql4(folder, configuration,
           "CREATE DATABASE " + Quoted(Database()) +
               " USER 'SYSDBA';\nALTER USER SYSDBA PASSWORD " + Quoted(password_) + ";\nCOMMIT;\n",
           password_);
  // RunIsql4 returns no status, so the test's own state is asked. A failure recorded earlier in
  // the same test also keeps the server from starting.
  if (testing::Test::HasFailure()) {
    return false;
  }

  std::vector<std::string> arguments = InRootCommand(folder, configuration, {"/usr/sbin/firebird"});
  std::vector<std::string> variables = ChangedEnvironment(InRootEnvironment());
  std::vector<char*> argv;
  // The loop goes by reference because the pointers must lead into `arguments` itself, not into a
  // copy that ends with the turn. Both lists are finished before the fork, since the child must
  // not allocate.
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  const std::string outputPath = folder + "/server-output.txt";
  const pid_t parent = getpid();
  const auto started = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec. unshare, sh and chroot each become the
    // next program, so that the server is this process and dies with the test's.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that ended before prctl took effect sends no more signal. The child then has
    // another parent and leaves by itself instead of running on alone.
    if (getppid() != parent) {
      _exit(126);
    }
    ExecServer(argv.data(), envp.data(), outputPath.c_str());
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  // The server is ready when its port answers. Looking at the process on each turn reports an
  // early end at once, with its output, instead of after the whole WaitLimit.
  while (!IsListeningOnLoopback(port_)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been collected, and the system may give its number to another. With -1
      // here the constructor's call of Stop does nothing.
      pid_ = -1;
      ADD_FAILURE() << "the 4.0 server ended before it listened on 127.0.0.1:" << port_
                    << ", saying: " << ServerOutput();
      return false;
    }
    // On this path pid_ stays set, so that Stop, called by the constructor, ends the server that
    // is still running.
    if (Since(started) > WaitLimit) {
      ADD_FAILURE() << "the 4.0 server did not listen on 127.0.0.1:" << port_ << " within "
                    << WaitLimit.count() << " s; it said: " << ServerOutput();
      return false;
    }
    std::this_thread::sleep_for(PollInterval);
  }
  return true;
}

void Firebird4Server::Stop() {
  // This covers a server never started, a failed fork and a second call. The test is needed
  // because kill with -1 would signal all processes that the user may signal.
  if (pid_ <= 0) {
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    // The server has StopGrace to close its databases after SIGTERM. Then it is killed, and the
    // wait that follows can block because SIGKILL cannot be ignored.
    if (Since(started) > StopGrace) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(PollInterval);
  }
  pid_ = -1;
}

// Both files are in the test's folder: the server's own output, and the engine's log, which the
// script mounts from there when the root has one. A file that is not there adds nothing.
std::string Firebird4Server::ServerOutput() const {
  const std::string text = ReadText(folder_.Path() + "/server-output.txt") +
                           "\nthe engine's log:\n" + ReadText(folder_.Path() + "/firebird4.0.log");
  return text;
}

}  // namespace enginetest
