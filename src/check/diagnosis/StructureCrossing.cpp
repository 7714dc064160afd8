// The facts of a wrong on-disk structure: the versions on both sides and the way across.
#include "check/diagnosis/StructureCrossing.h"

#include <cstdio>
#include <regex>

namespace check::diagnosis {

// Measured: 4.0's gbak restores a 3.0 backup as 13.0, and 3.0's gbak refuses 4.0's
// backups ("Expected backup version 1..10. Found 11"): no backup takes a file to an older
// version.
std::map<std::string, std::string> DescribeStructureCrossing(const DiagnosisFacts& facts) {
  std::map<std::string, std::string> crossing;
  int foundMajor = 0;
  int foundMinor = 0;
  if (facts.OdsFound &&
      std::sscanf(facts.OdsFound->c_str(), "%d.%d", &foundMajor, &foundMinor) == 2) {
    crossing["ods"] = *facts.OdsFound;
  } else if (facts.File && facts.File->Header) {
    foundMajor = facts.File->Header->OdsMajor;
    foundMinor = facts.File->Header->OdsMinor;
    crossing["ods"] = std::to_string(foundMajor) + "." + std::to_string(foundMinor);
  } else {
    return crossing;
  }
  const std::optional<std::string> writer = FirebirdVersionForOds(foundMajor, foundMinor);
  crossing["written_by"] = writer ? "Firebird " + *writer : std::string("not known");
  int openedMajor = 0;
  int openedMinor = 0;
  std::optional<std::string> opener;
  if (facts.OdsSupported &&
      std::sscanf(facts.OdsSupported->c_str(), "%d.%d", &openedMajor, &openedMinor) == 2) {
    crossing["engine_opens"] = *facts.OdsSupported;
    // The engine names its highest minor ("support 12.2" from 3.0): its release is the one of
    // its major's first structure.
    opener = FirebirdVersionForOds(openedMajor, 0);
  } else if (!(facts.Name && facts.Name->Route == RouteKind::Remote) && facts.Settings &&
             facts.Settings->Release) {
    openedMajor = facts.Settings->Release->OdsMajor;
    opener = std::to_string(facts.Settings->Release->Major) + "." +
             std::to_string(facts.Settings->Release->Minor);
  }
  if (!opener || !writer) {
    return crossing;
  }
  crossing["opened_by"] = "Firebird " + *opener;
  if (foundMajor < openedMajor) {
    crossing["way_across"] = "back it up with Firebird " + *writer +
                             "'s gbak -b, and restore "
                             "the backup with Firebird " +
                             *opener + "'s gbak -c";
  } else {
    crossing["way_across"] = "open it with a Firebird " + *writer + " engine or server: Firebird " +
                             *opener + "'s gbak does not restore a newer version's backup";
  }
  return crossing;
}

std::optional<std::pair<std::string, std::string>> ReadStructureWords(
    const std::vector<std::string>& messages) {
  static const std::regex words(R"(found ([0-9]+\.[0-9]+), support ([0-9]+\.[0-9]+))");
  std::optional<std::pair<std::string, std::string>> found;
  for (const std::string& message : messages) {
    std::smatch match;
    if (std::regex_search(message, match, words)) {
      found.emplace(match[1].str(), match[2].str());
    }
  }
  return found;
}

}  // namespace check::diagnosis
