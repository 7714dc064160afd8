// gds32-sample-database: prints the local file that the bridge beside it would open for the
// program's fixed database path, so that a script making the empty sample database makes it
// where the bridge looks, by the bridge's own settings, mapping and layout.
#include <cstdio>
#include <string>

#include "clientlib/bridge/BridgeSetup.h"
#include "clientlib/bridge/Host.h"
#include "clientlib/bridge/rules/Places.h"
#include "clientlib/bridge/rules/ServerAttach.h"
#include "interface/ConnectionValues.h"

namespace {

// The program's fixed database path, as the attach command passes it.
constexpr const char* SampleDatabase = connection::DatabasePath;

// Built for the same layout as the bridge beside it.
constexpr bool InstalledLayout = IBAPITEST_BRIDGE_INSTALLED_LAYOUT != 0;

int Fail(const bridge::Messages& messages) {
  for (const std::string& line : messages) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return 1;
}

}  // namespace

// Exit 0: the file's path on the standard output, one line (the file may be missing). Exit 3:
// drive d: is on a server, so no local file is wanted; one line on the standard error, nothing
// on the standard output. Exit 1: the settings file has an error or the name cannot be mapped;
// the bridge's own text on the standard error. Exit 2: arguments given.
int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr,
                 "usage: %s\n(prints the local file that the bridge beside it would open for %s)\n",
                 argv[0], SampleDatabase);
    return 2;
  }
  const std::string self = bridge::host::OwnProgramPath();
  const auto slash = self.rfind('/');
  if (slash == std::string::npos) {
    return Fail(
        {"gds32-sample-database: could not find the folder it runs from, which stands "
         "for the bridge's."});
  }
  bridge::Installation setup;
  setup.Folder = slash == 0 ? "/" : self.substr(0, slash);
  const bridge::Messages failure = bridge::ReadSettings(setup, InstalledLayout);
  if (!failure.empty()) {
    return Fail(failure);
  }
  const bridge::Mapping mapping =
      bridge::MapDatabaseName(SampleDatabase, setup.Configured, setup.Mapped);
  if (mapping.Result == bridge::Mapping::Outcome::Refused) {
    return Fail(bridge::MappingRefused(mapping.Text));
  }
  const std::string server = bridge::ServerOfName(mapping.Text);
  if (!server.empty()) {
    std::fprintf(stderr,
                 "gds32-sample-database: drive d: is on the server \"%s\" (set in \"%s\"); no "
                 "local sample database is wanted.\n",
                 server.c_str(), setup.SettingsPath.c_str());
    return 3;
  }
  std::printf("%s\n", mapping.Text.c_str());
  return 0;
}
