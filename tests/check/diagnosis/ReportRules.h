// The preconditions of the causes, stated over a JSON report's own facts, for the tests to
// hold every report to: a cause is contradicted when a fact in the same report says its
// precondition does not hold. Written apart from the naming code, from what each cause's
// sentence claims.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace check::diagnosis::rules {

using json = nlohmann::json;

inline bool ListHas(const json& value, const std::string& item) {
  if (!value.is_string()) {
    return false;
  }
  const std::string text = value.get<std::string>();
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(", \t", at), text.size());
    if (text.compare(at, end - at, item) == 0 && end - at == item.size()) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

inline bool AttachSaid(const json& report, const std::string& words) {
  for (const json& step : report["steps"]) {
    if (step["name"] == "attach") {
      for (const json& message : step["messages"]) {
        if (message == words) {
          return true;
        }
      }
    }
  }
  return false;
}

// Whether a message of the attach step holds `words`.
inline bool AttachSaidWithin(const json& report, const std::string& words) {
  for (const json& step : report["steps"]) {
    if (step["name"] == "attach") {
      for (const json& message : step["messages"]) {
        if (message.get<std::string>().find(words) != std::string::npos) {
          return true;
        }
      }
    }
  }
  return false;
}

// Whether the name holds a drive letter and a ':' before a '\' or '/': "C:\x", "host:C:/x".
inline bool NameHoldsDrive(const json& report) {
  const std::string name = report["database"].value("name", "");
  for (std::size_t at = name.find(':'); at != std::string::npos; at = name.find(':', at + 1)) {
    const bool letter = at >= 1 && std::isalpha(static_cast<unsigned char>(name[at - 1])) &&
                        (at == 1 || name[at - 2] == ':');
    if (letter && at + 1 < name.size() && (name[at + 1] == '\\' || name[at + 1] == '/')) {
      return true;
    }
  }
  return false;
}

inline bool AttachHasCode(const json& report, long long code) {
  for (const json& step : report["steps"]) {
    if (step["name"] == "attach") {
      for (const json& each : step["codes"]) {
        if (each == code) {
          return true;
        }
      }
    }
  }
  return false;
}

// The name goes through a server: a host before the path ("host:/path", "host/port:path"),
// and not a single letter (a drive).
inline bool IsRemote(const json& report) {
  if (!report["database"]["name"].is_string()) {
    return false;
  }
  const std::string name = report["database"]["name"];
  const std::size_t colon = name.find(':');
  return colon != std::string::npos && colon > 1 && name[0] != '/';
}

// The embedded engine's provider of the library's release, as its version text names it:
// Engine12 for Firebird 3.0, Engine13 for 4.0 and 5.0; empty for another or none.
inline std::string EngineOf(const json& report) {
  const json& version = report["library"]["client_version"];
  const std::string text = version.is_string() ? version.get<std::string>() : "";
  if (text.find("Firebird 3.") != std::string::npos) {
    return "Engine12";
  }
  const bool newer = text.find("Firebird 4.") != std::string::npos ||
                     text.find("Firebird 5.") != std::string::npos;
  return newer ? "Engine13" : "";
}

inline bool Names(const json& report, const std::string& cause) {
  return std::any_of(report["diagnosis"].begin(), report["diagnosis"].end(),
                     [&](const json& entry) { return entry["cause"] == cause; });
}

// The causes of `report` whose precondition a fact of the same report contradicts, each with
// the fact: empty when none is.
inline std::vector<std::string> ContradictedCauses(const json& report) {
  std::vector<std::string> found;
  const json& settings = report["client_settings"];
  const bool everyPlugin = ListHas(settings["AuthClient"], "Srp256") &&
                           ListHas(settings["AuthClient"], "Srp") &&
                           ListHas(settings["AuthClient"], "Legacy_Auth");
  const bool pluginRetryPassed =
      std::any_of(report["retries"].begin(), report["retries"].end(), [](const json& retry) {
        return retry["passed"] == true &&
               retry["config"].get<std::string>().rfind("AuthClient", 0) == 0;
      });
  for (const json& entry : report["diagnosis"]) {
    const std::string cause = entry["cause"];
    const json& facts = entry["facts"];
    auto contradicted = [&](const std::string& why) { found.push_back(cause + ": " + why); };
    if (cause == "provider_missing" && ListHas(settings["Providers"], "Remote") &&
        ListHas(settings["Providers"], EngineOf(report))) {
      contradicted("Providers holds both Remote and " + EngineOf(report));
    }
    if (cause == "wire_crypt_plugin_mismatch" && ListHas(settings["WireCrypt"], "Disabled")) {
      contradicted("the client disables wire encryption: no plugin is ever tried");
    }
    if (cause == "ods_unsupported" && IsRemote(report) && !AttachHasCode(report, 335544379)) {
      contradicted("a remote name, and the server did not refuse the file's structure");
    }
    if ((cause == "no_listener" || cause == "no_route") &&
        (Names(report, "service_unknown") || Names(report, "host_unknown"))) {
      contradicted("no connect was made: the name did not resolve");
    }
    if (cause == "server_not_answering" && facts.contains("program") &&
        facts["program"] != "firebird" && facts["program"] != "fbserver") {
      contradicted("the port's program is " + facts["program"].dump());
    }
    if (cause == "auth_plugin_mismatch" && everyPlugin && !pluginRetryPassed) {
      contradicted("the client offers Srp256, Srp and Legacy_Auth");
    }
    if (cause == "login_check_failed" && !everyPlugin) {
      contradicted("the client lacks a standard plugin");
    }
    if ((cause == "database_missing" || cause == "alias_unknown") &&
        AttachSaid(report, "Permission denied")) {
      contradicted("the opener said Permission denied");
    }
    if (cause == "database_permission" && AttachSaid(report, "No such file or directory")) {
      contradicted("the opener said No such file or directory");
    }
    if (cause == "windows_path" && !NameHoldsDrive(report)) {
      contradicted("the name holds no drive letter before a ':' and a separator");
    }
    if (cause == "database_access_denied" &&
        !AttachSaidWithin(report, "is not allowed by server configuration")) {
      contradicted("the server did not say that its configuration refuses the path");
    }
    if (cause == "no_users_for_plugin" && !AttachSaidWithin(report, "Install incomplete")) {
      contradicted("the server did not say that its install is incomplete");
    }
    if (cause == "truncated_database" && !(facts.contains("size") && facts.contains("needed") &&
                                           std::stoull(facts["size"].get<std::string>()) <
                                               std::stoull(facts["needed"].get<std::string>()))) {
      contradicted("no file size below the size its header needs");
    }
  }
  return found;
}

}  // namespace check::diagnosis::rules
