// Tells a Windows drive path that a system with no drives read from the name and the codes.
#include "check/diagnosis/WindowsPath.h"

#include <algorithm>

#include "interface/ClientCodes.h"

namespace check::diagnosis {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "C:/...": a path that only Windows reads as one on a drive.
bool IsDrivePath(const std::string& path) {
  return path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

bool HasCode(const DiagnosisFacts& facts, client_codes::Code code) {
  return std::find(facts.Codes.begin(), facts.Codes.end(), code) != facts.Codes.end();
}

}  // namespace

std::optional<NamedCause> ReadWindowsPath(const DiagnosisFacts& facts) {
  if (!facts.Name || facts.Name->Route != RouteKind::Remote) {
    return std::nullopt;
  }
  const ConnectionNameReading& name = *facts.Name;
  // Measured on Firebird 3.0.11 on Linux: the server reads "C:\..." as a name on host "C" and
  // answers "unavailable database".
  if (IsDrivePath(name.Path) && (HasCode(facts, client_codes::isc_unavailable) ||
                                 HasCode(facts, client_codes::isc_io_error))) {
    return NamedCause{
        CauseId::WindowsPath,
        {{"drive_path", name.Path},
         {"read_by", "the server, which is not on Windows: it took the letter for a host"}}};
  }
  const bool letterHost = name.Form == NameForm::HostPath && name.Host.size() == 1 &&
                          IsLetter(name.Host[0]) && !name.Path.empty() && IsSeparator(name.Path[0]);
  if (letterHost && (HasCode(facts, client_codes::isc_net_lookup_err) ||
                     HasCode(facts, client_codes::isc_host_unknown))) {
    return NamedCause{CauseId::WindowsPath,
                      {{"drive_path", name.Host + ":" + name.Path},
                       {"read_by", "this machine's library, which took \"" + name.Host +
                                       "\" for a host: the name gives no server"}}};
  }
  return std::nullopt;
}

}  // namespace check::diagnosis
