// What the diagnosis's tests against the real things share: time, loopback listeners (one that
// answers as a web server), one attach through Firebird's own library in a process of its own,
// and cause keys.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/NetworkPath.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/diagnosis/ServerWords.h"
#include "interface/ClientCodes.h"
#include "tests/check/diagnosis/ReportRules.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace check::diagnosis {

using namespace enginetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The Providers that this machine's Firebird 3.0 library uses by default.
inline const char* const DefaultProviders = ReleaseNamedBy("Firebird 3.0")->Providers;

// The clock is steady, so setting the system time during a test cannot make the result negative.
// The cast drops the fraction: 1.9 ms gives 1.
inline std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A socket on 127.0.0.1 and a port of the system's choosing, listening with `backlog`.
inline int ListeningSocket(int backlog, int& port) {
  // SOCK_CLOEXEC keeps programs the tests start from inheriting the listener, which would hold the
  // port open after this process closes it. The caller owns the returned descriptor.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0 from the empty initializer, and that is what makes bind choose a free port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The order matters: getsockname runs last and overwrites `address`, which is the only way to
  // learn the port that bind chose. On failure `port` keeps the caller's value.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "could not listen on 127.0.0.1";
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A port on 127.0.0.1 that nothing listens on.
inline int ClosedPort() {
  int port = 0;
  // Binding finds a free port and closing gives it up at once. Nothing reserves the number
  // afterwards, so use it soon.
  close(ListeningSocket(1, port));
  return port;
}

// Answers every connection on a port of its own with an HTTP error, as a web server answers a
// request it cannot read, until it goes.
class HttpListener {
 public:
  HttpListener() : fd_(ListeningSocket(8, port_)) {
    // The thread starts in the body, when all members, `stop_` included, are initialized; Serve
    // reads them from its first step.
    thread_ = std::thread([this] { Serve(); });
  }
  // The flag comes first, or join would never return; the close comes last, so that Serve never
  // polls a closed descriptor. An idle listener ends within about 50 ms, one waiting on a silent
  // client within about 2 seconds.
  ~HttpListener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // The thread holds `this` and the object owns its descriptor, so a copy would close the same
  // socket twice.
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;
  int Port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at `stop_` again while no client comes; a timeout (0)
      // and an error (-1) both just go round.
      if (poll(&waiting, 1, 50) <= 0) {
        continue;
      }
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      pollfd request{client, POLLIN, 0};
      char bytes[1024];
      // Clients are served one at a time. One that sends nothing still gets the answer, after 2
      // seconds.
      if (poll(&request, 1, 2000) > 0) {
        // The bytes are dropped, but they must be read: closing a socket with unread input can
        // reset the connection and lose the answer.
        [[maybe_unused]] const auto got = recv(client, bytes, sizeof bytes, 0);
      }
      const std::string answer =
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // Without MSG_NOSIGNAL, a client that has already gone would raise SIGPIPE and end the whole
      // test program.
      [[maybe_unused]] const auto sent = send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  // Must stay declared before `fd_`: members are initialized in this order, and ListeningSocket
  // writes the chosen port here while `fd_` is being set. The other way round, the 0 would
  // overwrite it.
  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline NetworkPathInput PathTo(const std::string& host, int port, milliseconds time) {
  NetworkPathInput input;
  input.Host = host;
  input.Port = port;
  input.DatabasePath = "/nowhere/x.fdb";
  input.Login = "SYSDBA";
  // The deadline is a point in time counted from this call, so build the input right before the
  // probe that uses it.
  input.Deadline = Clock::now() + time;
  return input;
}

inline std::string Describe(const NetworkPathResult& result) {
  std::ostringstream text;
  text << "resolved " << result.Resolved << " in " << result.ResolveMilliseconds << " ms ("
       << result.ResolveError.value_or("") << ")";
  for (const AddressProbe& probe : result.Addresses) {
    text << "; " << probe.Address << ": " << ConnectOutcomeText(probe.Connect) << " in "
         << probe.ConnectMilliseconds << " ms, " << AnswerOutcomeText(probe.Answer) << " in "
         << probe.AnswerMilliseconds << " ms";
    // Look, Listener and its Owner may each be absent; their part of the text is then left out.
    if (probe.Look) {
      text << " " << AnswerKindText(probe.Look->Kind) << " " << probe.Look->OpcodeName
           << probe.Look->Preview;
    }
    if (probe.Listener && probe.Listener->Owner) {
      text << ", owner " << probe.Listener->Owner->Program << " " << probe.Listener->Owner->Pid
           << " state " << probe.Listener->Owner->State;
    }
  }
  return text.str();
}

// One private server for the suites that need one.

// The codes of one attach through Firebird's own library, in a process of its own.
struct AttachOutcome {
  bool Passed = false;
  std::int64_t Milliseconds = 0;
  std::vector<std::int64_t> Codes;
  std::vector<std::string> Messages;
  std::string Output;
};

// The program's first line holds the verdict, the milliseconds and the codes, as in "failed 12
// 335544472"; later lines may hold messages. Empty output leaves Passed false, Milliseconds 0 and
// both lists empty, with the raw text kept in Output.
inline AttachOutcome Attach(const std::string& name, const std::string& user,
                            std::map<std::string, std::string> environment,
                            const std::vector<std::string>& configs = {}) {
  std::vector<std::string> arguments = {ATTACH_CODES_PROGRAM, name, user};
  arguments.insert(arguments.end(), configs.begin(), configs.end());
  const ProgramRun run = RunProgram(arguments, environment, "", std::chrono::seconds(60));
  AttachOutcome outcome;
  outcome.Output = run.Output;
  std::istringstream words(run.Output);
  std::string verdict;
  words >> verdict >> outcome.Milliseconds;
  outcome.Passed = verdict == "passed";
  std::string line;
  // Takes only the rest of the first line, so that reading codes cannot run on into the messages.
  // The loop below stops at the first word that is not a number.
  std::getline(words, line);
  std::istringstream codes(line);
  for (std::int64_t code = 0; codes >> code;) {
    outcome.Codes.push_back(code);
  }
  while (std::getline(words, line)) {
    // rfind with position 0 tests for a prefix, and 8 is the length of "message ". Other lines are
    // skipped here but remain in Output.
    if (line.rfind("message ", 0) == 0) {
      outcome.Messages.push_back(line.substr(8));
    }
  }
  return outcome;
}

// Keeps the order of the causes, which the expected lists rely on.
inline std::vector<std::string> Keys(const std::vector<NamedCause>& causes) {
  std::vector<std::string> keys;
  for (const NamedCause& cause : causes) {
    keys.push_back(DescribeCause(cause.Id).Key);
  }
  return keys;
}

inline void CopyBytes(const std::string& from, const std::string& to, std::size_t count) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> bytes(count);
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  // gcount is what was really read, so a source shorter than `count` is copied whole without
  // padding. The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(to, std::ios::binary).write(bytes.data(), in.gcount());
}

}  // namespace check::diagnosis
