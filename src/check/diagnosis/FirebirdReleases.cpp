// The table of Firebird releases and their defaults, and the reading of version texts.
#include "check/diagnosis/FirebirdReleases.h"

#include <algorithm>
#include <array>
#include <regex>

namespace check::diagnosis {

namespace {

// Firebird 3.0 encrypts with Arc4 alone; 4.0 added ChaCha and ChaCha64, which need wire
// protocol 16. 5.0 opens 13.0 files as well as writing its own 13.1.
constexpr std::array<FirebirdRelease, 3> Releases = {{
    {3, 0, "Firebird 3.0", "Engine12", "Remote, Engine12, Loopback", "Arc4", 12, 0},
    {4, 0, "Firebird 4.0", "Engine13", "Remote, Engine13, Loopback", "ChaCha64, ChaCha, Arc4", 13,
     0},
    {5, 0, "Firebird 5.0", "Engine13", "Remote, Engine13, Loopback", "ChaCha64, ChaCha, Arc4", 13,
     1},
}};

std::optional<FirebirdRelease> ReleaseOf(int major, int minor) {
  for (const FirebirdRelease& release : Releases) {
    if (release.Major == major && release.Minor == minor) {
      return release;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FirebirdRelease> ReleaseNamedBy(const std::string& versionText) {
  static const std::regex named(R"(Firebird ([0-9]+)\.([0-9]+))");
  static const std::regex fileName(R"(libfbclient\.so\.([0-9]+)\.([0-9]+))");
  std::smatch match;
  if (std::regex_search(versionText, match, named) ||
      std::regex_search(versionText, match, fileName)) {
    return ReleaseOf(std::stoi(match[1].str()), std::stoi(match[2].str()));
  }
  return std::nullopt;
}

bool EngineOpensOds(const FirebirdRelease& release, int major) { return release.OdsMajor == major; }

bool AnyEngineOpensOds(int major) {
  return std::any_of(Releases.begin(), Releases.end(),
                     [major](const FirebirdRelease& release) { return release.OdsMajor == major; });
}

std::string EveryEngineProvider() {
  std::string list;
  for (const FirebirdRelease& release : Releases) {
    if (list.find(release.Engine) == std::string::npos) {
      list += (list.empty() ? "" : ", ") + std::string(release.Engine);
    }
  }
  return list;
}

}  // namespace check::diagnosis
