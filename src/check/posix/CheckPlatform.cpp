// The check's system needs on POSIX: dlinfo, dl_iterate_phdr, ld.so.conf, /proc/self, termios.
#include "check/CheckPlatform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <link.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/posix/PosixProgramPath.h"

namespace check {

const char* const FirebirdClientName = "libfbclient.so.2";
// Firebird's library here takes the text before the first ':' as a host, one letter too.
const bool NamesHaveDriveLetters = false;

bool HasPathSeparator(const std::string& name) { return name.find('/') != std::string::npos; }

namespace {

std::string Absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string ExecutableFolder() {
  const std::string path = platform::RunningProgramPath();
  return path.substr(0, path.empty() ? 0 : path.rfind('/'));
}

std::string WithoutSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  const auto last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The folders of an ld.so.conf file, following its "include" lines, in order.
void ReadLoaderConfiguration(const std::string& file, int depth, std::vector<std::string>& out) {
  std::ifstream in(file);
  std::string line;
  while (depth < 8 && std::getline(in, line)) {
    line = WithoutSpaces(line.substr(0, line.find('#')));
    if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
      std::string pattern = WithoutSpaces(line.substr(8));
      if (!pattern.empty() && pattern[0] != '/') {
        pattern = file.substr(0, file.rfind('/') + 1) + pattern;
      }
      glob_t matches{};
      if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
          ReadLoaderConfiguration(matches.gl_pathv[i], depth + 1, out);
        }
      }
      globfree(&matches);
    } else if (!line.empty() && line[0] == '/') {
      out.push_back(line);
    }
  }
}

}  // namespace

std::optional<std::string> LoadedFilePath(HMODULE module) {
  link_map* map = nullptr;
  if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr || *map->l_name == '\0') {
    return std::nullopt;
  }
  return Absolute(map->l_name);
}

std::vector<std::string> LibrarySearchFolders() {
  // LoadLibraryA looks beside the program first; then the dynamic loader takes
  // LD_LIBRARY_PATH, its cache of the folders that ld.so.conf names, and the system folders.
  std::vector<std::string> folders;
  if (std::string own = ExecutableFolder(); !own.empty()) {
    folders.push_back(own);
  }
  if (const char* path = std::getenv("LD_LIBRARY_PATH"); path != nullptr) {
    std::string rest = path;
    for (;;) {
      const auto colon = rest.find_first_of(":;");
      const std::string entry = rest.substr(0, colon);
      folders.push_back(entry.empty() ? "." : entry);
      if (colon == std::string::npos) {
        break;
      }
      rest.erase(0, colon + 1);
    }
  }
  ReadLoaderConfiguration("/etc/ld.so.conf", 0, folders);
  folders.push_back("/lib");
  folders.push_back("/usr/lib");
  return folders;
}

std::vector<std::string> LoadedLibraryPaths() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name != nullptr && *info->dlpi_name != '\0') {
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &paths);
  for (std::string& path : paths) {
    path = Absolute(path);
  }
  return paths;
}

namespace {

// "address:port" from /proc/net/tcp's hexadecimal form: the address as the kernel's words in
// this machine's byte order (one for IPv4, four for IPv6), the port in hexadecimal.
std::string PeerText(const std::string& hex) {
  const auto colon = hex.find(':');
  if (colon == std::string::npos || (colon != 8 && colon != 32)) {
    return hex;
  }
  unsigned char bytes[16] = {};
  for (std::size_t word = 0; word < colon / 8; ++word) {
    const auto value =
        static_cast<std::uint32_t>(std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
    std::memcpy(bytes + word * 4, &value, 4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  const bool four = colon == 8;
  inet_ntop(four ? AF_INET : AF_INET6, bytes, text, sizeof text);
  const std::string port = std::to_string(std::strtoul(hex.c_str() + colon + 1, nullptr, 16));
  // Appended rather than concatenated: GCC 12 at -O3 misreads `"[" + std::string` (-Wrestrict).
  std::string address = four ? "" : "[";
  address += text;
  address += four ? ":" : "]:";
  address += port;
  return address;
}

// The inode of the socket that this process's descriptor `fd` holds; empty for another file.
std::string SocketInode(int fd) {
  char target[64];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length > 9 && std::strncmp(target, "socket:[", 8) == 0) {
    return std::string(target + 8, static_cast<std::size_t>(length) - 9);
  }
  return {};
}

// The inodes of the sockets this process holds, from the links in /proc/self/fd.
std::set<std::string> OwnSocketInodes() {
  std::set<std::string> inodes;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) {
    return inodes;
  }
  while (const dirent* entry = readdir(folder)) {
    if (std::string inode = SocketInode(std::atoi(entry->d_name)); !inode.empty()) {
      inodes.insert(std::move(inode));
    }
  }
  closedir(folder);
  return inodes;
}

// A TCP connection of the kernel's tables: its state and the other side's address.
struct TcpRow {
  int State = 0;  // 1 established, 2 SYN sent, ...
  std::string Peer;
};
constexpr int Established = 1;
constexpr int SynSent = 2;
constexpr int Listening = 10;

// The rows of /proc/self/net/tcp and tcp6 by socket inode, for the inodes in `wanted`; false
// in `readAny` where neither table could be read.
std::map<std::string, TcpRow> TcpRows(const std::set<std::string>& wanted, bool& readAny) {
  std::map<std::string, TcpRow> rows;
  readAny = false;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    if (!std::getline(in, line)) {
      continue;  // the heading, or nothing where the table is missing
    }
    readAny = true;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, status, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> status >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (fields && wanted.count(inode) != 0) {
        rows[inode] = {static_cast<int>(std::strtol(status.c_str(), nullptr, 16)),
                       PeerText(remote)};
      }
    }
  }
  return rows;
}

// The numbers of /proc/self/task/<thread>/syscall: the system call that the thread is
// blocked in, its six arguments and two pointers; empty when it runs, is blocked outside a
// call ("-1 ..."), or the file cannot be read.
std::vector<unsigned long long> SystemCallOf(long thread) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return {};
  }
  char line[256];
  const ssize_t length = read(descriptor, line, sizeof line - 1);
  close(descriptor);
  if (length <= 0 || line[0] == '-') {
    return {};
  }
  line[length] = '\0';
  std::vector<unsigned long long> numbers;
  const char* at = line;
  for (char* end = nullptr;; at = end) {
    const unsigned long long number = std::strtoull(at, &end, 0);
    if (end == at) {
      break;
    }
    numbers.push_back(number);
  }
  return numbers.size() >= 9 ? numbers : std::vector<unsigned long long>();
}

// The descriptors that a blocked system call (as SystemCallOf gives it) waits on: the first
// argument of a read, write, send, receive or connect; each entry of a poll's array, read
// from this process's memory.
std::vector<int> AwaitedDescriptors(const std::vector<unsigned long long>& call) {
  const auto number = static_cast<long>(call[0]);
  for (const long direct : {long{SYS_read}, long{SYS_write}, long{SYS_recvfrom}, long{SYS_sendto},
                            long{SYS_recvmsg}, long{SYS_sendmsg}, long{SYS_connect}}) {
    if (number == direct) {
      return {static_cast<int>(call[1])};
    }
  }
  bool polls = number == SYS_ppoll;
#ifdef SYS_poll
  polls = polls || number == SYS_poll;
#endif
  if (!polls) {
    return {};
  }
  constexpr std::size_t MostEntries = 16;
  pollfd entries[MostEntries] = {};
  const std::size_t count = std::min<std::size_t>(call[2], MostEntries);
  const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) {
    return {};
  }
  const ssize_t got = pread(memory, entries, count * sizeof(pollfd), static_cast<off_t>(call[1]));
  close(memory);
  std::vector<int> descriptors;
  for (std::size_t i = 0; got == static_cast<ssize_t>(count * sizeof(pollfd)) && i < count; ++i) {
    if (entries[i].fd >= 0) {
      descriptors.push_back(entries[i].fd);
    }
  }
  return descriptors;
}

}  // namespace

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

ConnectionState ReadConnectionState(long thread) {
  // The thread's own sockets first: those its blocked call waits on. A thread caught between
  // two calls is looked at again a few times.
  std::vector<unsigned long long> call;
  for (int attempt = 0; attempt < 5 && call.empty() && thread > 0; ++attempt) {
    call = SystemCallOf(thread);
    if (call.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::set<std::string> awaited;
  if (!call.empty()) {
    for (const int fd : AwaitedDescriptors(call)) {
      if (std::string inode = SocketInode(fd); !inode.empty()) {
        awaited.insert(std::move(inode));
      }
    }
  }
  bool readAny = false;
  // A socket of its own still being connected, or connected in any state (the server may
  // have closed its end already).
  for (const auto& [inode, row] : TcpRows(awaited, readAny)) {
    if (row.State != Listening) {
      return {row.State == SynSent ? ConnectionState::Kind::Connecting
                                   : ConnectionState::Kind::Connected,
              row.Peer};
    }
  }
  // Otherwise what the whole process holds tells only whether any connection is open.
  const std::map<std::string, TcpRow> all = TcpRows(OwnSocketInodes(), readAny);
  if (!readAny) {
    return {};
  }
  const bool anyOpen = std::any_of(all.begin(), all.end(), [](const auto& entry) {
    return entry.second.State == Established || entry.second.State == SynSent;
  });
  if (!anyOpen) {
    return {ConnectionState::Kind::None, {}};
  }
  return {ConnectionState::Kind::Undetermined, {}};
}

bool IsFirebirdClientName(const std::string& path) {
  return path.compare(path.rfind('/') + 1, 14, "libfbclient.so") == 0;
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {

// The terminal as AskHiddenLine found it, kept where RestoreTerminal can reach it.
std::mutex TerminalMutex;
termios SavedTerminal{};
bool EchoIsOff = false;  // SavedTerminal holds the state to give back
bool Ending = false;     // the program is ending: no prompt may change the terminal

// Gives the terminal back when a prompt changed it; true when it did. With the mutex held.
bool GiveTerminalBack() {
  if (!EchoIsOff) {
    return false;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  EchoIsOff = false;
  return true;
}

}  // namespace

std::optional<std::string> AskHiddenLine(const std::string& prompt) {
  if (isatty(STDIN_FILENO) != 1) {
    return std::nullopt;
  }
  {
    const std::lock_guard<std::mutex> lock(TerminalMutex);
    if (Ending || tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) {
      return std::nullopt;
    }
    termios quiet = SavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The echo goes off before the prompt shows, so nothing typed after it is echoed.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
      return std::nullopt;
    }
    EchoIsOff = true;
  }
  // Given back however the read ends, a raised exception included.
  struct GiveBack {
    ~GiveBack() {
      const std::lock_guard<std::mutex> lock(TerminalMutex);
      GiveTerminalBack();
    }
  } giveBack;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  std::fputs("\n", stderr);
  if (!read) {
    return std::nullopt;
  }
  return line;
}

void RestoreTerminal() {
  const std::lock_guard<std::mutex> lock(TerminalMutex);
  Ending = true;
  if (GiveTerminalBack()) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
}

}  // namespace check
