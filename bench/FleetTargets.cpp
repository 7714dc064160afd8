// The fleet's copies of its template database, made once per run and shared by every
// many-target row, and the targets files written from them.
#include "bench/FleetTargets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "bench/Comparison.h"
#include "interface/ConnectionValues.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

struct Server {
  std::string port;
  fs::path data;
};

// The servers that servers.txt in `root` lists, one line a server: its port, a tab, its data
// folder.
std::vector<Server> ReadServers(const fs::path& root) {
  std::vector<Server> servers;
  std::ifstream list(root / "servers.txt");
  for (std::string line; std::getline(list, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      servers.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
  }
  return servers;
}

// A copy's file name in its folder: the first server holds copies of the spread set and of its
// own, which their prefixes keep apart.
std::string FileName(Placement placement, std::size_t index) {
  const char* prefix = placement == Placement::FirstServer ? "one-" : "db-";
  return prefix + std::to_string(index) + ".fdb";
}

}  // namespace

std::vector<Target> FleetTargets(Placement placement, int count, std::string& error) {
  static std::map<Placement, std::vector<Target>> made;
  const char* folder = std::getenv("IBAPITEST_BENCH_FLEET");
  if (folder == nullptr) {
    error = "IBAPITEST_BENCH_FLEET names no fleet (scripts/bench sets one up)";
    return {};
  }
  const fs::path root = folder;
  static const std::vector<Server> servers = ReadServers(root);
  if (servers.empty()) {
    error = "no servers in " + (root / "servers.txt").string();
    return {};
  }
  std::vector<Target>& targets = made[placement];
  const std::size_t wanted = static_cast<std::size_t>(std::max(count, 0));
  if (targets.size() < wanted) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t before = targets.size();
    std::error_code failed;
    for (std::size_t i = targets.size(); i < wanted; ++i) {
      const Server& server = servers[placement == Placement::Spread ? i % servers.size() : 0];
      const fs::path file = (placement == Placement::Embedded ? root / "embedded" : server.data) /
                            FileName(placement, i);
      fs::copy_file(root / "template.fdb", file, fs::copy_options::overwrite_existing, failed);
      if (failed) {
        error = "cannot copy " + (root / "template.fdb").string() + " to " + file.string() + ": " +
                failed.message();
        return {};
      }
      targets.push_back({placement == Placement::Embedded
                             ? file.string()
                             : "127.0.0.1/" + server.port + ":" + file.string(),
                         "SYSDBA"});
    }
    const char* where = placement == Placement::Spread        ? "spread over the servers"
                        : placement == Placement::FirstServer ? "on the first server"
                                                              : "as embedded files";
    std::fprintf(
        stderr, "Fleet: %zu databases %s copied in %.1f s (%zu in all)\n", wanted - before, where,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), wanted);
  }
  return {targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(wanted)};
}

std::string WriteTargetsFile(const std::vector<Target>& targets, const std::string& name,
                             bool databasesOnly) {
  const std::string path =
      ProgramDirectory() + name + "-" + std::to_string(targets.size()) + ".txt";
  std::ofstream out(path, std::ios::trunc);
  for (const Target& target : targets) {
    out << target.database;
    if (!databasesOnly) {
      out << '\t' << target.user;
    }
    out << '\n';
  }
  return path;
}

std::string FleetPassword() {
  const char* password = std::getenv(connection::DatabasePasswordSetting);
  return password == nullptr ? std::string() : password;
}

std::vector<std::string> IsqlEnvironment() { return {"ISC_PASSWORD=" + FleetPassword()}; }

}  // namespace bench
