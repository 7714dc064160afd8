// Starts the bridge at its first call: reads the settings (gds32.conf beside the bridge, then
// $XDG_CONFIG_HOME/ibapitest, then /etc/ibapitest; see SettingsFiles), points the engine's lock
// files at a per-user folder unless FIREBIRD_LOCK is set, loads the client library, and gives it
// a configuration root of the bridge's own that lets processes share an embedded database.
// Until that succeeds, every call that needs the library fails with the bridge's own status
// vector saying why, and the next call tries again; once it succeeds, the settings and the
// library stay for the life of the process.
#include "clientlib/bridge/ClientStart.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "clientlib/bridge/Host.h"
#include "clientlib/bridge/OwnStatus.h"
#include "clientlib/bridge/rules/Places.h"
#include "clientlib/bridge/rules/SharedEngine.h"

namespace bridge {

namespace {

// Built for an installed copy (its drives among the user's data) or for the build tree (its
// drives beside it); the build says which.
constexpr bool InstalledLayout = IBAPITEST_BRIDGE_INSTALLED_LAYOUT != 0;

// Points the engine's lock files at a folder of the user's own (unless FIREBIRD_LOCK names
// one already), so that the embedded engine never shares the system's temporary lock folder
// with other users. Returns why not when no such folder is usable, else the folder in `folder`.
Messages PointEngineAtLockFolder(std::string& folder) {
  const LockFolderChoice choice = host::PrepareLockFolder();
  if (choice.Folder.empty()) {
    Messages messages{MessageSubject +
                      " found no folder of the user's own for the engine's lock files; set "
                      "FIREBIRD_LOCK to one. It passed over:"};
    messages.insert(messages.end(), choice.PassedOver.begin(), choice.PassedOver.end());
    return messages;
  }
  host::SetEnvironmentDefault("FIREBIRD_LOCK", choice.Folder);
  folder = choice.Folder;
  return {};
}

// The bridge root's plugins.conf for the library whose own root is `ownRoot`: every plugin
// loaded from the real path of its plugins folder (see SharedPluginsConfiguration), since the
// 4.0 library refuses a module reached through the root's link to that folder. Nothing when
// there is no plugins folder, or the library's own plugins.conf is there but cannot be read:
// the root then links to the library's own file, as to every other. Raises
// std::invalid_argument as SharedPluginsConfiguration does.
std::optional<std::string> PluginsConfiguration(const std::optional<std::string>& ownRoot) {
  if (!ownRoot) {
    return std::nullopt;
  }
  const std::optional<std::string> folder =
      host::RealPath(*ownRoot + "/" + std::string(PluginsFolderName));
  if (!folder) {
    return std::nullopt;
  }
  const host::FileText own =
      host::ReadFile(*ownRoot + "/" + std::string(PluginsFileName), MaxPluginsSettingsBytes);
  if (own.Result == host::FileText::Outcome::Unreadable) {
    return std::nullopt;
  }
  const std::optional<std::string> ownText = own.Result == host::FileText::Outcome::Read
                                                 ? std::optional<std::string>(own.Text)
                                                 : std::nullopt;
  return SharedPluginsConfiguration(ownText, *folder, host::FileNamesIn(*folder));
}

// Points the library at the bridge's own configuration root in `lockFolder`: the library's own
// firebird.conf with ServerMode = SuperClassic after it, so that the embedded engines of several
// processes open one database file at once, coordinated through their common lock folder (an
// engine in the default mode holds the file alone, and the others are refused). An attach to a
// server reads the same settings as before: they come from the included file. `symbol` is an
// address in the loaded library, whose file tells where its own root is. Called after the
// library is loaded and before its first attach, which is when it reads its configuration.
// When the root cannot be made, FIREBIRD is left as it was: each database then stays open to
// one process at a time.
void PointEngineAtSharedRoot(const void* symbol, const std::string& lockFolder) {
  const std::string root = lockFolder + "/" + std::string(SharedRootFolderName);
  const char* firebird = host::Environment("FIREBIRD");
  // A process started by one that runs the bridge inherits the root made there.
  if (firebird != nullptr && root == firebird) {
    return;
  }
  const std::string libraryFile = host::LibraryFileOf(symbol);
  const auto slash = libraryFile.rfind('/');
  const std::string versions =
      slash == std::string::npos ? std::string() : libraryFile.substr(0, slash) + "/firebird";
  const std::optional<std::string> ownRoot = OwnConfigurationRoot(
      firebird, libraryFile, host::ConfigurationFolders(versions, libraryFile),
      [](const std::string& candidate) {
        return host::IsFile(candidate + "/" + std::string(ConfigurationFileName));
      });
  std::optional<std::string> ownConfiguration;
  if (ownRoot && host::IsFile(*ownRoot + "/" + std::string(ConfigurationFileName))) {
    ownConfiguration = *ownRoot + "/" + std::string(ConfigurationFileName);
  }
  try {
    std::map<std::string, std::string> written = {
        {std::string(ConfigurationFileName), SharedEngineConfiguration(ownConfiguration)}};
    if (std::optional<std::string> plugins = PluginsConfiguration(ownRoot)) {
      written.emplace(std::string(PluginsFileName), std::move(*plugins));
    }
    if (host::PrepareSharedRoot(root, ownRoot, written).empty()) {
      host::SetEnvironment("FIREBIRD", root);
    }
  } catch (const std::invalid_argument&) {
    // A root whose name holds a line break or a brace stays the library's own.
  }
}

// Reads the settings and loads the client library: a ready client, or why not.
std::variant<std::unique_ptr<Client>, Messages> Start() {
  const std::string ownPath = host::OwnPath();
  const auto slash = ownPath.rfind('/');
  if (slash == std::string::npos) {
    return Messages{MessageSubject +
                    " could not find the folder it was loaded from, where its settings "
                    "file gds32.conf would be."};
  }
  auto client = std::make_unique<Client>();
  Installation& setup = client->Setup;
  setup.Folder = slash == 0 ? "/" : ownPath.substr(0, slash);
  Messages settingsFailure = ReadSettings(setup, InstalledLayout);
  if (!settingsFailure.empty()) {
    return settingsFailure;
  }

  std::string lockFolder;
  Messages lockFailure = PointEngineAtLockFolder(lockFolder);
  if (!lockFailure.empty()) {
    return lockFailure;
  }
  const std::string libraryPath = ClientLibraryPath(setup.Configured, setup.Mapped.SettingsFolder);
  const std::string hint =
      !setup.Configured.ClientLibrary.empty()
          ? "The library is named by the \"client =\" line of \"" + setup.SettingsPath + "\"."
      : !setup.SettingsPath.empty()
          ? "Install Debian's package libfbclient2, or name another client library in a "
            "\"client = <library>\" line of \"" +
                setup.SettingsPath + "\"."
          : "Install Debian's package libfbclient2, or name another client library in a "
            "\"client = <library>\" line of a settings file gds32.conf; " +
                LookedFor(setup) + ".";
  // A named pipe or a device under a library's name must not reach the loader, which would
  // wait on it or read it without end.
  const std::string refusal = host::LibraryFileRefusal(libraryPath);
  if (!refusal.empty()) {
    return Messages{
        MessageSubject + " could not load the Firebird client library \"" + libraryPath + "\":",
        refusal, hint};
  }
  void* const library = host::LoadLibrary(libraryPath);
  if (library == nullptr) {
    return Messages{
        MessageSubject + " could not load the Firebird client library \"" + libraryPath + "\":",
        host::LastLoadError(), hint};
  }
  for (const Binding& binding : Bindings(client->Entries)) {
    void* address = host::FindSymbol(library, binding.Name);
    if (address == nullptr && binding.Required) {
      host::UnloadLibrary(library);
      return Messages{MessageSubject + " loaded \"" + libraryPath +
                      "\", but it is not a Firebird client library: it lacks the entry point " +
                      binding.Name + "."};
    }
    std::memcpy(binding.Slot, &address, sizeof address);
  }
  PointEngineAtSharedRoot(host::FindSymbol(library, "isc_attach_database"), lockFolder);
  // The library stays loaded for the life of the process: its engine keeps threads and
  // attachments that must not lose their code.
  return client;
}

std::mutex StartMutex;

std::atomic<const Client*> ReadyClient{nullptr};

}  // namespace

const Client* StartClientLibrary(ISC_STATUS* status) {
  if (const Client* ready = ReadyClient.load(std::memory_order_acquire)) {
    return ready;
  }
  const std::lock_guard<std::mutex> lock(StartMutex);
  if (const Client* ready = ReadyClient.load(std::memory_order_acquire)) {
    return ready;
  }
  try {
    auto started = Start();
    if (auto* messages = std::get_if<Messages>(&started)) {
      ReportOwnFailure(status, *messages);
      return nullptr;
    }
    const Client* client = std::get<std::unique_ptr<Client>>(started).release();
    ReadyClient.store(client, std::memory_order_release);
    return client;
  } catch (const std::exception& error) {
    ReportOwnFailure(status, {MessageSubject + " failed to start: " + error.what()});
    return nullptr;
  }
}

const Client* StartedClient() { return ReadyClient.load(std::memory_order_acquire); }

}  // namespace bridge
