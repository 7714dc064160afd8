// The network path to a server, step by step: the host's addresses, a bounded TCP connect to
// each, whether the port answers as Firebird, and on this machine which process listens.
// One implementation per system (posix/, win32/), chosen by the build.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/diagnosis/SystemFacts.h"
#include "check/diagnosis/WireProbe.h"

namespace check::diagnosis {

struct NetworkPathInput {
  std::string Host;
  int Port = 3050;
  std::string DatabasePath;  // put in the probe's op_connect
  std::string Login;         // the database user named in it; never a password
  // Every step ends by this time; an address still waiting then is reported as timed out.
  std::chrono::steady_clock::time_point Deadline;
  // The search of /proc for a loopback listener's owner ends by this time (later than
  // Deadline, so that a server that answered nothing is still named).
  std::chrono::steady_clock::time_point ScanDeadline = std::chrono::steady_clock::time_point::max();
};

enum class ConnectOutcome {
  Refused,      // nothing listens there
  TimedOut,     // no answer to the connect: a firewall, or a route that drops
  Unreachable,  // the system has no route to the address
  Failed,       // another error (Error says which)
  Connected,
  NotTried,  // the deadline had passed before this address's turn
};

enum class AnswerOutcome {
  NotAsked,  // not connected
  Answered,  // Look says what
  Closed,    // the other side closed the connection without a byte
  Nothing,   // connected, but no byte came before the deadline
  Failed,    // the send or the read failed (Error says why)
};

struct ListenerFacts {
  bool Listening = false;  // a socket listens on the port at a loopback or any address
  // Its owner; nothing when no process visible to this user holds the socket.
  std::optional<ProcessFacts> Owner;
};

struct AddressProbe {
  std::string Address;  // numeric, as text
  bool IPv6 = false;
  ConnectOutcome Connect = ConnectOutcome::NotTried;
  std::int64_t ConnectMilliseconds = 0;
  std::optional<std::string> Error;
  AnswerOutcome Answer = AnswerOutcome::NotAsked;
  std::optional<AnswerLook> Look;
  std::int64_t AnswerMilliseconds = 0;
  bool Loopback = false;
  // On a loopback address: what /proc shows listening on the port.
  std::optional<ListenerFacts> Listener;
};

struct NetworkPathResult {
  // False on a system where the path is not examined: the rest is then empty.
  bool Examined = true;
  bool Resolved = false;
  bool ResolveTimedOut = false;
  std::optional<std::string> ResolveError;  // the resolver's own words
  std::int64_t ResolveMilliseconds = 0;
  std::vector<AddressProbe> Addresses;  // in the resolver's order
};

// Walks the path to `input.Host` and `input.Port`. Raises nothing; every step is bounded by
// `input.Deadline`, each address getting an even share of the time left when its turn comes.
// On a system where this is not examined, Examined is false and the rest empty.
NetworkPathResult ProbeNetworkPath(const NetworkPathInput& input);

// The socket listening on `port` at a loopback or any address, IPv4 or IPv6, and its owner,
// from /proc/net/tcp, /proc/net/tcp6 and /proc/*/fd. Not listening where /proc is not there;
// no owner when the search of the processes reaches `deadline` before it is found.
ListenerFacts FindListener(int port, std::chrono::steady_clock::time_point deadline =
                                         std::chrono::steady_clock::time_point::max());

// Whether the server answered the probe as Firebird does (op_accept, op_reject, ... as the
// first word) at any of its addresses: true when one did, false when the path was examined and
// none did (nothing listening, a connection closed or reset, another protocol's answer, no
// answer in time); nothing where the path was not examined.
std::optional<bool> AnsweredAsFirebird(const NetworkPathResult& result);

// The port of a service name (host/service:path), from this machine's services list as the
// client library reads it: Examined false where it is not looked up here, Port empty when the
// list does not hold the name.
struct ServiceLookup {
  bool Examined = false;
  std::optional<int> Port;
};
ServiceLookup LookUpService(const std::string& service);

const char* ConnectOutcomeText(ConnectOutcome outcome);
const char* AnswerOutcomeText(AnswerOutcome outcome);

}  // namespace check::diagnosis
