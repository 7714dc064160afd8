// The exporter's probe modules (--modules FILE, /probe?target=NAME&module=M), in the form that
// blackbox_exporter's modules take: a name and the settings of one kind of probe, no secret.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace check::exporter {

// The longest timeout a module may set, in seconds: past it a scrape would have given up long
// before.
inline constexpr int MostModuleTimeoutSeconds = 3600;

// One module's settings; an absent one keeps the exporter's own (its command line's).
struct ProbeModule {
  std::optional<int> TimeoutSeconds;    // timeout: the probe's cap instead of --timeout
  std::optional<bool> Alive;            // alive: only whether the server answers, no login
  std::optional<bool> ConnectionQuery;  // connection_query: the MON$ATTACHMENTS query

  bool operator==(const ProbeModule&) const = default;
};

using ProbeModules = std::map<std::string, ProbeModule, std::less<>>;

// Reads the YAML text `text` of the file `fileName`: a map `modules` of names (letters, digits,
// "_", "-" and ".", at most 64) to maps of settings. Refused, with a sentence naming the file
// and the line: YAML that does not parse, an unknown key (so that no setting is silently
// ignored, and no password can be put there), a value of the wrong kind, a timeout out of 1 to
// MostModuleTimeoutSeconds, a bad name, a file with no module.
std::variant<ProbeModules, std::string> ParseModules(std::string_view text,
                                                     const std::string& fileName);

// Reads the file at `path` (at most 1 MiB) and parses it.
std::variant<ProbeModules, std::string> ReadModules(const std::string& path);

// The module's settings as one line for the index page, such as "timeout 5 s, alive"; "the
// exporter's defaults" when it sets none.
std::string DescribeModule(const ProbeModule& module);

}  // namespace check::exporter
