// Finds a loopback server's log and quotes it in a finding about a login it could not check.
#include "check/run/ServerLogFinding.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "check/diagnosis/ServerLog.h"
#include "check/diagnosis/SystemFacts.h"

namespace check {

namespace dx = diagnosis;

void AddServerLog(std::vector<dx::NamedCause>& causes, const dx::ConnectionNameReading& name,
                  int port, const std::optional<dx::NetworkPathResult>& net,
                  std::chrono::system_clock::time_point attachStarted,
                  std::chrono::steady_clock::time_point deadline) {
  const auto about = std::find_if(causes.begin(), causes.end(), [](const dx::NamedCause& c) {
    return c.Id == dx::CauseId::LoginCheckFailed || c.Id == dx::CauseId::NoUsersForPlugin;
  });
  if (about == causes.end() || name.Route != dx::RouteKind::Remote || !name.LoopbackHost) {
    return;
  }
  std::optional<dx::ProcessFacts> owner;
  if (net) {
    for (const dx::AddressProbe& probe : net->Addresses) {
      if (probe.Listener && probe.Listener->Owner) {
        owner = probe.Listener->Owner;
      }
    }
  }
  if (!owner) {
    owner = dx::FindListener(port, deadline).Owner;
  }
  if (!owner) {
    return;
  }
  // The log's times are whole seconds; a second's room on each side.
  const std::time_t from = std::chrono::system_clock::to_time_t(attachStarted) - 1;
  const std::time_t to = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 1;
  const std::optional<dx::ServerLogQuote> log =
      dx::QuoteServerLog(dx::ServerLogCandidates(*owner), from, to);
  if (!log) {
    return;
  }
  about->Facts["server_log"] = log->Path;
  std::string said;
  for (const std::string& line : log->Lines) {
    said += (said.empty() ? "" : " | ") + line;
  }
  about->Facts["server_log_says"] = said;
}

}  // namespace check
