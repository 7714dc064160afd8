// Starts the bridge at its first call: reads the settings (gds32.conf beside the bridge, then
// $XDG_CONFIG_HOME/ibapitest, then /etc/ibapitest; see SettingsFiles), points the engine's lock
// files at a per-user folder unless FIREBIRD_LOCK is set, and loads the client library.
// Until that succeeds, every call that needs the library fails with the bridge's own status
// vector saying why, and the next call tries again; once it succeeds, the settings and the
// library stay for the life of the process.
#include "clientlib/bridge/ClientStart.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "clientlib/bridge/Host.h"
#include "clientlib/bridge/OwnStatus.h"
#include "clientlib/bridge/rules/Places.h"

namespace bridge {

namespace {

// Built for an installed copy (its drives among the user's data) or for the build tree (its
// drives beside it); the build says which.
constexpr bool InstalledLayout = IBAPITEST_BRIDGE_INSTALLED_LAYOUT != 0;

// Points the engine's lock files at a folder of the user's own (unless FIREBIRD_LOCK names
// one already), so that the embedded engine never shares the system's temporary lock folder
// with other users. Returns why not when no such folder is usable; empty on success.
Messages PointEngineAtLockFolder() {
  const LockFolderChoice choice = host::PrepareLockFolder();
  if (choice.Folder.empty()) {
    Messages messages{MessageSubject +
                      " found no folder of the user's own for the engine's lock files; set "
                      "FIREBIRD_LOCK to one. It passed over:"};
    messages.insert(messages.end(), choice.PassedOver.begin(), choice.PassedOver.end());
    return messages;
  }
  host::SetEnvironmentDefault("FIREBIRD_LOCK", choice.Folder);
  return {};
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

  Messages lockFailure = PointEngineAtLockFolder();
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
  // The library stays loaded for the life of the process: its engine keeps threads and
  // attachments that must not lose their code.
  return client;
}

std::mutex StartMutex;

std::atomic<const Client*> ReadyClient{nullptr};

}  // namespace

const Client* Connect(ISC_STATUS* status) {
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
