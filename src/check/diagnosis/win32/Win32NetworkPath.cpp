// The network path on Windows: not examined; the result says so, and the diagnosis names
// causes from the library's codes alone.
#include "check/diagnosis/NetworkPath.h"

namespace check::diagnosis {

ListenerFacts FindListener(int, std::chrono::steady_clock::time_point) { return {}; }

NetworkPathResult ProbeNetworkPath(const NetworkPathInput&) {
  NetworkPathResult result;
  result.Examined = false;
  return result;
}

ServiceLookup LookUpService(const std::string&) { return {}; }

}  // namespace check::diagnosis
