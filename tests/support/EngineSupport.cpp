// Helpers for the bridge's engine tests on POSIX: dladdr, fork and exec with poll.
#include "tests/support/EngineSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"

// Starts child programs over pipes, makes databases, and reads facts through the entry points,
// either as the loader resolved them or pointed at Firebird's library. RunProgram and HeldProgram
// share StartPiped: the first drains the output until it closes, the second keeps the input open
// between calls. The entry-point variables and the program's DatabaseHandle are process-wide, so
// code that changes them saves the old values and puts them back. Problems are reported as test
// failures or assertion results.
extern char** environ;

namespace enginetest {

std::string LoadedLibraryFolder() {
  void* address = nullptr;
  // isc_attach_database is a variable that holds a function's address. Its bytes are copied
  // because C++ does not promise a cast from a function pointer to the void* that dladdr takes.
  std::memcpy(&address, &ibprocs::isc_attach_database, sizeof address);
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  // "/opt/bridge/gds32.dll" gives "/opt/bridge". A path with no slash comes back whole.
  return path.substr(0, path.rfind('/'));
}

// `folder` is filled before the checks, so it also holds the folder when the library turns out to
// be Firebird's own.
testing::AssertionResult BridgeIsLoaded(std::string& folder) {
  folder = LoadedLibraryFolder();
  if (folder.empty()) {
    return testing::AssertionFailure() << "no gds32.dll was loaded";
  }
  // Firebird's library exports its object interface's entry, which the bridge never does.
  if (GetProcAddress(ibprocs::ClientLibraryHandle, "fb_get_master_interface") != nullptr) {
    return testing::AssertionFailure()
           << "the gds32.dll in " << folder << " is Firebird's own library, not the bridge";
  }
  return testing::AssertionSuccess();
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // gethostname may leave out the final zero when it cuts a long name. The array starts zeroed and
  // its last byte is not offered to the call, so the text always ends.
  if (gethostname(name, sizeof name - 1) != 0) {
    ADD_FAILURE() << "gethostname: " << std::strerror(errno);
  }
  return name;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing first flushes the buffered text, so the check below also sees a write that fails at
  // that moment, such as on a full disk.
  file.close();
  if (!file) {
    ADD_FAILURE() << "could not write " << path;
  }
}

std::vector<std::string> ChangedEnvironment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // A variable named in `changes` is dropped here and added again below, so its name does not
    // appear twice. The comparison takes the text before the first '=': "HOME=/root" is looked up
    // as "HOME".
    if (changes.count(variable.substr(0, variable.find('='))) == 0) {
      variables.push_back(variable);
    }
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) {
      variables.push_back(name + "=" + value);
    }
  }
  return variables;
}

namespace {

// The pointers lead into the strings of `texts`, which must therefore stay alive and unchanged
// while the result is used. The null at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// A child with its standard input on one pipe and its output and error streams on another.
struct PipedChild {
  pid_t Pid = -1;
  int Input = -1;   // the write end of the child's standard input
  int Output = -1;  // the read end of its output and error streams
};

// Starts `arguments` (the program's absolute path first) on this process's environment changed
// by `environment`. On failure Pid is -1, no descriptor is left open and `error` says why; a
// program that cannot be executed is a child that exits with 127.
PipedChild StartPiped(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, std::string& error) {
  // The texts and pointer lists are built before the fork. In a process with several threads, the
  // child may find the allocator locked by a thread that it does not have.
  std::vector<std::string> argumentTexts = arguments;
  std::vector<std::string> environmentTexts = ChangedEnvironment(environment);
  std::vector<char*> argv = Pointers(argumentTexts);
  std::vector<char*> envp = Pointers(environmentTexts);
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC closes the pipes' own descriptors when the child executes its program. Otherwise the
  // child would hold the write end of its own input and never see that input end. The copies that
  // dup2 makes on 0, 1 and 2 do not carry the flag and stay open.
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return {};
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(toChild[0]);
    close(toChild[1]);
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    dup2(fromChild[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and buffered streams that the child copied from the test
    // process, which would otherwise run or be written twice.
    _exit(127);
  }
  // The parent gives up the child's ends whether or not the fork worked. With fromChild[1] still
  // open here, reading the output would never reach its end.
  close(toChild[0]);
  close(fromChild[1]);
  if (child < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(toChild[1]);
    close(fromChild[0]);
    return {};
  }
  return {child, toChild[1], fromChild[0]};
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      const std::string& input, std::chrono::seconds limit) {
  ProgramRun run;
  // A child that exits before reading all its input must not end this process.
  signal(SIGPIPE, SIG_IGN);
  // When the start fails, its reason goes into run.Output, and ExitCode keeps its initial -1.
  const PipedChild started = StartPiped(arguments, environment, run.Output);
  if (started.Pid < 0) {
    return run;
  }
  const pid_t child = started.Pid;
  const int output = started.Output;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t written = 0;
  int inputFd = started.Input;
  // With nothing to send, the pipe is closed at once, so a child that reads its input meets the
  // end instead of waiting.
  if (input.empty()) {
    close(inputFd);
    inputFd = -1;
  }
  for (;;) {
    // The time left is worked out afresh on each turn, so a child that keeps writing cannot
    // stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.TimedOut = true;
      break;
    }
    pollfd fds[2] = {{output, POLLIN, 0}, {inputFd, POLLOUT, 0}};
    // After an interrupted call both revents are still zero, so nothing is read or written and the
    // loop comes round with a new wait. The second entry is passed only while the input is open.
    if (poll(fds, inputFd >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    if (inputFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t count = write(inputFd, input.data() + written, input.size() - written);
      // A failed write counts as the whole input sent. The pipe is then closed and the loop goes
      // on collecting what the child says, which matters when it exits without reading its input.
      written += count > 0 ? static_cast<std::size_t>(count) : input.size();
      if (written >= input.size()) {
        close(inputFd);
        inputFd = -1;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      char chunk[4096];
      const ssize_t count = read(output, chunk, sizeof chunk);
      // Zero means that the last holder of the write end has closed it, which is the normal way
      // out of the loop. A process that the child started and that inherited the stream keeps it
      // open too.
      if (count <= 0) {
        break;
      }
      run.Output.append(chunk, static_cast<std::size_t>(count));
    }
  }
  if (inputFd >= 0) {
    close(inputFd);
  }
  close(output);
  if (run.TimedOut) {
    kill(child, SIGKILL);
  }
  int status = 0;
  // The wait also follows a kill, so that no zombie is left behind.
  waitpid(child, &status, 0);
  // A child that exits with 3 gives 3. One that ran out of time or was ended by a signal gives -1.
  run.ExitCode = !run.TimedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

testing::AssertionResult CreateDatabase(const std::string& path,
                                        const std::map<std::string, std::string>& environment) {
  // The statement goes in on standard input, whose end makes isql finish. -bail stops it at the
  // first error with a status other than zero, which the check below relies on.
  const ProgramRun made =
      RunProgram({ISQL_PROGRAM, "-q", "-bail"}, environment,
                 "CREATE DATABASE '" + path + "' USER 'SYSDBA';\n", std::chrono::seconds(60));
  if (made.ExitCode != 0) {
    return testing::AssertionFailure() << "isql-fb could not create " << path << " (status "
                                       << made.ExitCode << "): " << made.Output;
  }
  return testing::AssertionSuccess();
}

HeldProgram::HeldProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input) {
  signal(SIGPIPE, SIG_IGN);
  // A failed start leaves pid_ at -1 and the reason in seen_, where WaitForOutput finds it and
  // reports that the program did not run.
  const PipedChild started = StartPiped(arguments, environment, seen_);
  if (started.Pid < 0) {
    return;
  }
  const pid_t child = started.Pid;
  input_ = started.Input;
  output_ = started.Output;
  pid_ = child;
  // The commands are short: the pipe takes them whole, whether the program reads them yet.
  if (write(input_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    seen_ = std::string("write: ") + std::strerror(errno);
  }
}

HeldProgram::~HeldProgram() { Finish(); }

testing::AssertionResult HeldProgram::WaitForOutput(const std::string& text,
                                                    std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The search covers everything read so far, so a text split between two reads is found. A text
  // that already appeared succeeds at once, so waiting for the same text twice does not wait for a
  // second appearance.
  while (pid_ >= 0 && seen_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return testing::AssertionFailure() << "\"" << text << "\" did not appear within "
                                         << limit.count() << " s; the output so far:\n"
                                         << seen_;
    }
    pollfd fds[1] = {{output_, POLLIN, 0}};
    if (poll(fds, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      char chunk[4096];
      const ssize_t count = read(output_, chunk, sizeof chunk);
      if (count <= 0) {
        return testing::AssertionFailure()
               << "the program ended before \"" << text << "\" appeared; its output:\n"
               << seen_;
      }
      seen_.append(chunk, static_cast<std::size_t>(count));
    }
  }
  if (seen_.find(text) == std::string::npos) {
    return testing::AssertionFailure() << "the program did not run: " << seen_;
  }
  return testing::AssertionSuccess();
}

// Each descriptor and the process id are set to -1 once dealt with, so the destructor may call
// this again after a test has. Such a second call returns -1, not the earlier status.
int HeldProgram::Finish() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  int exitCode = -1;
  if (pid_ >= 0) {
    int status = 0;
    pid_t ended = 0;
    // 100 tries with 50 ms between them make the five seconds of grace.
    for (int tries = 0; tries < 100 && ended == 0; ++tries) {
      ended = waitpid(pid_, &status, WNOHANG);
      if (ended == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (ended == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    } else if (ended == pid_ && WIFEXITED(status)) {
      exitCode = WEXITSTATUS(status);
    }
    pid_ = -1;
  }
  // The output closes only after the program has ended, so its last words do not meet a closed
  // pipe. They are not added to seen_.
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
  return exitCode;
}

std::string NewPassword() {
  // The 56 characters leave out l, o, I, O, 0 and 1, which are easily mistaken for one another.
  static const char Alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string password;
  while (password.size() < 24 && random) {
    const int byte = random.get();
    // Bytes beyond the largest multiple of the alphabet's size are dropped, so that every
    // character is equally likely.
    constexpr int Size = sizeof Alphabet - 1;
    // 256 % 56 is 32, so bytes from 224 up are dropped and 0 to 223 cover the alphabet exactly
    // four times. Byte 56 gives 'a' again and byte 223 gives '9'. The -1 that get returns on a
    // failed read is dropped too, and the failed stream ends the loop.
    if (byte >= 0 && byte < 256 - 256 % Size) {
      password += Alphabet[byte % Size];
    }
  }
  if (password.size() < 24) {
    ADD_FAILURE() << "could not read the system's random source";
  }
  return password;
}

DirectOnFirebird::DirectOnFirebird() : library_(LoadLibraryA("libfbclient.so.2")) {
  if (library_ == nullptr) {
    ADD_FAILURE() << "Firebird's client library libfbclient.so.2 did not load";
  }
  for (std::size_t row = 0; row < ibprocs::EntryPoints.size(); ++row) {
    // The present address is saved before the variable is overwritten, in the same row order that
    // the destructor uses to put it back.
    std::memcpy(&saved_[row], ibprocs::EntryPoints[row].Variable, sizeof(FARPROC));
    const FARPROC address = GetProcAddress(library_, ibprocs::EntryPoints[row].Name);
    if (address == nullptr) {
      ADD_FAILURE() << "libfbclient.so.2 lacks " << ibprocs::EntryPoints[row].Name;
    }
    std::memcpy(ibprocs::EntryPoints[row].Variable, &address, sizeof address);
  }
}

// The old addresses return before the library is released, so the variables do not point into code
// that may have been unloaded.
DirectOnFirebird::~DirectOnFirebird() {
  for (std::size_t row = 0; row < ibprocs::EntryPoints.size(); ++row) {
    std::memcpy(ibprocs::EntryPoints[row].Variable, &saved_[row], sizeof(FARPROC));
  }
  FreeLibrary(library_);
}

DatabaseFacts ReadFacts(const std::string& path, const std::string& user,
                        const std::string& password) {
  // The program's routines work on one shared handle. It is kept here and put back below on both
  // paths, with or without an exception, so that a test's own attachment is not lost.
  const isc_db_handle saved = dbroutines::DatabaseHandle;
  DatabaseFacts facts;
  try {
    dbroutines::DatabaseHandle = dbroutines::AttachDatabase(path, user, password);
    facts.Version = dbroutines::GetDatabaseVersion();
    facts.Site = dbroutines::GetDatabaseSite();
    Detach(dbroutines::DatabaseHandle);
  } catch (const Exception& error) {
    ADD_FAILURE() << "reading the facts of " << path << " raised: " << error.Message();
  }
  dbroutines::DatabaseHandle = saved;
  return facts;
}

void ExpectFirebird3OnThisHost(const DatabaseFacts& facts) {
  EXPECT_TRUE(std::regex_match(facts.Version, std::regex(Firebird3Version)))
      << "version \"" << facts.Version << "\"";
  EXPECT_EQ(facts.Site, HostName());
}

void ExpectFirebirdsOwnFacts(const DatabaseFacts& bridged, const std::string& path,
                             const std::string& user, const std::string& password) {
  DatabaseFacts direct;
  {
    // The object lives only inside these braces. The entry points have their earlier addresses
    // back before the comparisons begin.
    const DirectOnFirebird onFirebird;
    direct = ReadFacts(path, user, password);
  }
  ExpectFirebird3OnThisHost(bridged);
  EXPECT_EQ(bridged.Version, direct.Version);
  EXPECT_EQ(bridged.Site, direct.Site);
}

std::string AttachedFileName(isc_db_handle handle) {
  // For a file name of 10 characters, such as "/tmp/a.fdb", result[4] holds 10 and the name starts
  // at result[5]. The length is read as unsigned because a plain char may be signed and would turn
  // 200 into a negative number.
  char result[1024] = {};
  const char items[1] = {static_cast<char>(isc_info_db_id)};
  StatusVector status;
  if (ibprocs::isc_database_info(status, &handle, 1, items, sizeof result, result) != 0) {
    // The status vector becomes readable text by raising it as the program would and catching the
    // message.
    ADD_FAILURE() << "isc_info_db_id refused: "
                  << RaisedMessage([&status] { dbroutines::RaiseStatusError(status); });
    return {};
  }
  // Item, two length bytes, the count of texts, then the file name with its length first.
  return std::string(result + 5, static_cast<unsigned char>(result[4]));
}

// The handle is taken by value, so what the library writes to it on detaching stays in this copy.
// The caller's variable keeps its old number and must not be used again.
void Detach(isc_db_handle handle) {
  StatusVector status;
  if (ibprocs::isc_detach_database(status, &handle) != 0) {
    ADD_FAILURE() << "detach refused: "
                  << RaisedMessage([&status] { dbroutines::RaiseStatusError(status); });
  }
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // The separator goes before each line but the first: "a" and "b" give "a\r\nb", one line stays
    // as it is, and an empty list gives an empty text.
    text += (at == 0 ? "" : "\r\n") + lines[at];
  }
  return text;
}

}  // namespace enginetest
