// The sockets that a thread of this process waits on, read from its system call in /proc and
// shut down to free it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "clientlib/bridge/Host.h"

namespace bridge::host {

namespace {

// The line of /proc/self/task/<thread>/syscall: the number of the system call that the thread
// is blocked in and its six arguments, then its stack and instruction pointers; "-1" and the
// pointers when it is blocked outside a system call, "running" when it runs. Nothing when
// the system does not tell.
std::optional<std::string> SystemCallOf(long thread) {
  std::string path = "/proc/self/task/";
  path += std::to_string(thread);
  path += "/syscall";
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  char buffer[256];
  const ssize_t length = read(descriptor, buffer, sizeof buffer);
  close(descriptor);
  if (length <= 0) {
    return std::nullopt;
  }
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The numbers of such a line: the call's number, its arguments and the two pointers; empty
// for a running thread.
std::vector<long long> NumbersOf(const std::string& line) {
  std::vector<long long> numbers;
  const char* at = line.c_str();
  while (*at != '\0' && *at != '\n') {
    char* end = nullptr;
    const unsigned long long number = std::strtoull(at, &end, 0);
    if (end == at) {
      return {};
    }
    numbers.push_back(static_cast<long long>(number));
    at = end;
    while (*at == ' ') {
      ++at;
    }
  }
  return numbers;
}

// Reads `size` bytes at `address` of this process into `into`, without faulting when they are
// no longer mapped; false when they could not all be read.
bool ReadOwnMemory(unsigned long long address, void* into, std::size_t size) {
  const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) {
    return false;
  }
  const ssize_t read = pread(memory, into, size, static_cast<off_t>(address));
  close(memory);
  return read == static_cast<ssize_t>(size);
}

bool IsOneOf(long long number, std::initializer_list<long> calls) {
  return std::find(calls.begin(), calls.end(), number) != calls.end();
}

// The descriptors that the system call `call` (as NumbersOf gives it) waits on: the first
// argument of a read, write or connect; each entry of the array that a poll is given.
std::vector<int> AwaitedDescriptors(const std::vector<long long>& call) {
  if (IsOneOf(call[0], {SYS_read, SYS_write, SYS_recvfrom, SYS_sendto, SYS_recvmsg, SYS_sendmsg,
                        SYS_connect})) {
    return {static_cast<int>(call[1])};
  }
  // The architectures that have poll besides ppoll give both the same first two arguments.
  constexpr long Polls[] = {SYS_ppoll,
#ifdef SYS_poll
                            SYS_poll
#endif
  };
  if (std::find(std::begin(Polls), std::end(Polls), call[0]) == std::end(Polls)) {
    return {};
  }
  constexpr std::size_t MostEntries = 16;
  pollfd entries[MostEntries] = {};
  const std::size_t count =
      std::min(static_cast<std::size_t>(static_cast<unsigned long long>(call[2])), MostEntries);
  if (!ReadOwnMemory(static_cast<unsigned long long>(call[1]), entries, count * sizeof(pollfd))) {
    return {};
  }
  std::vector<int> descriptors;
  for (std::size_t at = 0; at < count; ++at) {
    if (entries[at].fd >= 0) {
      descriptors.push_back(entries[at].fd);
    }
  }
  return descriptors;
}

}  // namespace

std::optional<long> CurrentThread() { return static_cast<long>(syscall(SYS_gettid)); }

SocketWait ShutDownSocketsAwaitedBy(long thread) {
  const std::optional<std::string> before = SystemCallOf(thread);
  if (!before) {
    return SocketWait::Unknown;
  }
  const std::vector<long long> call = NumbersOf(*before);
  // A call, its six arguments and the two pointers; a thread outside a call has none.
  if (call.size() < 9 || call[0] < 0) {
    return SocketWait::NotWaiting;
  }
  // Copies of the descriptors hold their sockets while they are checked, even should the
  // thread's own numbers be closed meanwhile.
  std::vector<int> held;
  for (const int descriptor : AwaitedDescriptors(call)) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      continue;
    }
    struct stat facts = {};
    if (fstat(copy, &facts) == 0 && S_ISSOCK(facts.st_mode)) {
      held.push_back(copy);
    } else {
      close(copy);
    }
  }
  // The thread still in the very same wait (call, arguments, stack and instruction pointers)
  // has not left it, so the copies hold the sockets it waits on.
  bool shut = false;
  if (!held.empty() && SystemCallOf(thread) == before) {
    for (const int copy : held) {
      shut = shutdown(copy, SHUT_RDWR) == 0 || shut;
    }
  }
  for (const int copy : held) {
    close(copy);
  }
  return shut ? SocketWait::ShutDown : SocketWait::NotWaiting;
}

}  // namespace bridge::host
