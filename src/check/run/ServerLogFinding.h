// The server's log in a finding about a login that a server on this machine could not check.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/NetworkPath.h"

namespace check {

// Adds to the first login_check_failed or no_users_for_plugin of `causes` the server's log
// ("server_log") and its entries of the attach's time ("server_log_says"), where `name` is on
// this machine's loopback, the process listening on `port` (from `net`, else found by
// `deadline`) is visible, and this user may read its log: only the server's own words say
// which of the readings it was. `attachStarted` is when the attach began, on the system's
// clock. Leaves `causes` as they were otherwise; raises nothing but std::bad_alloc.
void AddServerLog(std::vector<diagnosis::NamedCause>& causes,
                  const diagnosis::ConnectionNameReading& name, int port,
                  const std::optional<diagnosis::NetworkPathResult>& net,
                  std::chrono::system_clock::time_point attachStarted,
                  std::chrono::steady_clock::time_point deadline);

}  // namespace check
