// The network path on POSIX: getaddrinfo on a thread of its own (it takes no time limit),
// non-blocking sockets under poll, and the kernel's socket tables in /proc.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "check/diagnosis/NetworkPath.h"

namespace check::diagnosis {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Milliseconds left until `deadline` for poll, never negative.
int PollWait(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
}

// What a look-up found: getaddrinfo's result, and each address it gave once.
struct Found {
  int Result = 0;
  std::vector<sockaddr_storage> Addresses;
  std::vector<socklen_t> Lengths;
};

// A look-up shared with the thread that may make it.
struct Resolution {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;  // under Lock, with Answer
  Found Answer;
};

// Looks `host` up. With AI_NUMERICHOST it only parses an address and never waits; otherwise
// the resolver takes no time limit of its own.
Found LookUp(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* list = nullptr;
  Found found;
  found.Result = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  for (addrinfo* at = list; found.Result == 0 && at != nullptr; at = at->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, at->ai_addr, at->ai_addrlen);
    bool seen = false;
    for (std::size_t i = 0; i < found.Addresses.size(); ++i) {
      seen = seen || (found.Lengths[i] == at->ai_addrlen &&
                      std::memcmp(&found.Addresses[i], &address, at->ai_addrlen) == 0);
    }
    if (!seen) {
      found.Addresses.push_back(address);
      found.Lengths.push_back(at->ai_addrlen);
    }
  }
  if (list != nullptr) {
    freeaddrinfo(list);
  }
  return found;
}

// Hands `found` to whoever waits on `state`.
void Publish(Resolution& state, Found found) {
  std::lock_guard<std::mutex> hold(state.Lock);
  state.Answer = std::move(found);
  state.Finished = true;
  state.Done.notify_all();
}

// Starts the lookup of `host`. An address written out (127.0.0.1, ::1) is parsed here and
// now, with no thread; a name is looked up on a thread that outlives a deadline if it must,
// holding only the shared state.
std::shared_ptr<Resolution> StartResolving(const std::string& host, int port) {
  auto state = std::make_shared<Resolution>();
  Found numeric = LookUp(host, port, AI_NUMERICHOST);
  if (numeric.Result != EAI_NONAME) {
    Publish(*state, std::move(numeric));
    return state;
  }
  std::thread([state, host, port] { Publish(*state, LookUp(host, port, 0)); }).detach();
  return state;
}

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
              sizeof text);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  }
  return text;
}

bool IsLoopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127);
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

void Connect(const sockaddr_storage& address, socklen_t length, Clock::time_point deadline,
             const std::vector<std::uint8_t>& packet, AddressProbe& probe) {
  const auto started = Clock::now();
  Socket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.Fd() < 0) {
    probe.Connect = ConnectOutcome::Failed;
    probe.Error = std::strerror(errno);
    return;
  }
  int error = 0;
  if (connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd waiting{socket.Fd(), POLLOUT, 0};
      int ready = 0;
      do {
        ready = poll(&waiting, 1, PollWait(deadline));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        probe.Connect = ConnectOutcome::TimedOut;
        probe.ConnectMilliseconds = MillisecondsSince(started);
        return;
      }
      socklen_t size = sizeof error;
      error = 0;
      getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    }
  }
  probe.ConnectMilliseconds = MillisecondsSince(started);
  if (error == ECONNREFUSED) {
    probe.Connect = ConnectOutcome::Refused;
  } else if (error == ENETUNREACH || error == EHOSTUNREACH) {
    probe.Connect = ConnectOutcome::Unreachable;
  } else if (error == ETIMEDOUT) {
    probe.Connect = ConnectOutcome::TimedOut;
  } else if (error == ECONNRESET) {
    // A listener took the connect and reset it before its end was seen here: the port is
    // taken, and what took it answers nothing.
    probe.Connect = ConnectOutcome::Connected;
    probe.Answer = AnswerOutcome::Failed;
    probe.Error = std::strerror(error);
    return;
  } else if (error != 0) {
    probe.Connect = ConnectOutcome::Failed;
  } else {
    probe.Connect = ConnectOutcome::Connected;
  }
  if (error != 0) {
    probe.Error = std::strerror(error);
    return;
  }

  const auto asked = Clock::now();
  if (send(socket.Fd(), packet.data(), packet.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(packet.size())) {
    probe.Answer = AnswerOutcome::Failed;
    probe.Error = std::strerror(errno);
    return;
  }
  pollfd waiting{socket.Fd(), POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&waiting, 1, PollWait(deadline));
  } while (ready < 0 && errno == EINTR);
  probe.AnswerMilliseconds = MillisecondsSince(asked);
  if (ready == 0) {
    probe.Answer = AnswerOutcome::Nothing;
    return;
  }
  std::vector<std::uint8_t> bytes(256);
  const ssize_t got = recv(socket.Fd(), bytes.data(), bytes.size(), 0);
  if (got < 0) {
    probe.Answer = AnswerOutcome::Failed;
    probe.Error = std::strerror(errno);
  } else if (got == 0) {
    probe.Answer = AnswerOutcome::Closed;
  } else {
    bytes.resize(static_cast<std::size_t>(got));
    probe.Answer = AnswerOutcome::Answered;
    probe.Look = LookAtAnswer(bytes);
  }
}

// The 16 address bytes of a /proc/net/tcp6 field (or 4 of tcp), which prints each 32-bit
// word of the address as the machine holds it.
std::vector<unsigned char> ProcAddressBytes(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t at = 0; at + 8 <= hex.size(); at += 8) {
    const auto word = static_cast<std::uint32_t>(std::stoul(hex.substr(at, 8), nullptr, 16));
    unsigned char part[4];
    std::memcpy(part, &word, sizeof part);
    bytes.insert(bytes.end(), part, part + 4);
  }
  return bytes;
}

bool LoopbackOrAny(const std::vector<unsigned char>& bytes) {
  if (bytes.size() == 4) {
    return bytes[0] == 127 || (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0);
  }
  if (bytes.size() != 16) {
    return false;
  }
  bool zeroTen = true;
  for (int i = 0; i < 10; ++i) {
    zeroTen = zeroTen && bytes[static_cast<std::size_t>(i)] == 0;
  }
  const bool zeroTwelve = zeroTen && bytes[10] == 0 && bytes[11] == 0;
  const bool any =
      zeroTwelve && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0;
  const bool loopback =
      zeroTwelve && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 1;
  const bool mapped = zeroTen && bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
  return any || loopback || mapped;
}

// The inode of the socket listening on `port` at a loopback or any address; 0 for none.
unsigned long ListeningInode(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) {
        continue;
      }
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
          LoopbackOrAny(ProcAddressBytes(local.substr(0, colon)))) {
        return inode;
      }
    }
  }
  return 0;
}

}  // namespace

ListenerFacts FindListener(int port, Clock::time_point deadline) {
  ListenerFacts facts;
  const unsigned long inode = ListeningInode(port);
  if (inode == 0) {
    return facts;
  }
  facts.Listening = true;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    if (Clock::now() >= deadline) {
      break;
    }
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(fd.path(), linkError).string() == wanted) {
        facts.Owner = DescribeProcess(std::stoi(pid));
        return facts;
      }
    }
  }
  return facts;
}

NetworkPathResult ProbeNetworkPath(const NetworkPathInput& input) {
  NetworkPathResult result;
  const auto started = Clock::now();
  const auto state = StartResolving(input.Host, input.Port);
  {
    std::unique_lock<std::mutex> hold(state->Lock);
    state->Done.wait_until(hold, input.Deadline, [&] { return state->Finished; });
    result.ResolveMilliseconds = MillisecondsSince(started);
    if (!state->Finished) {
      result.ResolveTimedOut = true;
      return result;
    }
    if (state->Answer.Result != 0) {
      result.ResolveError = gai_strerror(state->Answer.Result);
      return result;
    }
  }
  result.Resolved = true;
  // Finished: the look-up writes nothing more.
  const Found& answer = state->Answer;
  ConnectPacketInput packetInput;
  packetInput.DatabasePath = input.DatabasePath;
  packetInput.Login = input.Login;
  packetInput.SystemUser = SystemUserName();
  packetInput.HostName = MachineName();
  const std::vector<std::uint8_t> packet = BuildConnectPacket(packetInput);
  const std::size_t count = answer.Addresses.size();
  for (std::size_t i = 0; i < count; ++i) {
    AddressProbe probe;
    probe.Address = AddressText(answer.Addresses[i]);
    probe.IPv6 = answer.Addresses[i].ss_family == AF_INET6;
    probe.Loopback = IsLoopback(answer.Addresses[i]);
    const auto now = Clock::now();
    if (now < input.Deadline) {
      const auto share = (input.Deadline - now) / static_cast<int>(count - i);
      Connect(answer.Addresses[i], answer.Lengths[i], now + share, packet, probe);
    }
    if (probe.Loopback) {
      probe.Listener = FindListener(input.Port, input.ScanDeadline);
    }
    result.Addresses.push_back(probe);
  }
  return result;
}

ServiceLookup LookUpService(const std::string& service) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  ServiceLookup lookup;
  lookup.Examined = true;
  if (getservbyname_r(service.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    lookup.Port = ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  return lookup;
}

}  // namespace check::diagnosis
