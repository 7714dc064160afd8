// Reading the probe modules with yaml-cpp.
#include "check/exporter/Modules.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace check::exporter {

namespace {

// Turns the modules file's YAML into a map from module name to settings, or into one sentence
// saying why it was refused. ReadModules checks the path and the size and loads the text,
// ParseModules walks the top map, and ReadModule fills one ProbeModule through helpers that decode
// single values. A helper stops the parse by throwing Refused, which ParseModules catches beside
// yaml-cpp's own exceptions, so bad text reaches the caller as the string alternative.
// DescribeModule goes the other way, from settings to a line of text.
constexpr std::uintmax_t MaxModulesBytes = 1024 * 1024;
constexpr std::size_t LongestModuleName = 64;

// Raised inside the parse with the line it is about (from 1), caught at its end.
struct Refused {
  std::string Message;
  int Line;
};

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

bool IsModuleName(const std::string& name) {
  if (name.empty() || name.size() > LongestModuleName) {
    return false;
  }
  // The ranges are plain ASCII and do not depend on the locale. Taken one byte at a time, each
  // byte of a UTF-8 letter such as é lies outside them, so the name is refused.
  for (const unsigned char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

bool ReadFlag(const YAML::Node& value, const std::string& key) {
  bool flag = false;
  // decode reports failure by its result and does not throw, so the refusal can name the key and
  // its line. A key with nothing after it is Null, not a scalar, and is refused too; yaml-cpp also
  // takes words such as yes and off.
  if (!value.IsScalar() || !YAML::convert<bool>::decode(value, flag)) {
    throw Refused{key + " is neither true nor false", LineOf(value)};
  }
  return flag;
}

int ReadTimeout(const YAML::Node& value) {
  int seconds = 0;
  // The range is tested only after decode has filled `seconds`: 1 and 3600 pass, 0 and 3601 do
  // not, and 2.5 or 5s already fail to decode.
  if (!value.IsScalar() || !YAML::convert<int>::decode(value, seconds) || seconds < 1 ||
      seconds > MostModuleTimeoutSeconds) {
    throw Refused{"timeout is no whole number of seconds from 1 to " +
                      std::to_string(MostModuleTimeoutSeconds),
                  LineOf(value)};
  }
  return seconds;
}

ProbeModule ReadModule(const std::string& name, const YAML::Node& node) {
  ProbeModule module;
  // A name with nothing after its colon is a Null node, which is no map either, so this test has
  // to come before the one for a map.
  if (node.IsNull()) {
    return module;  // a module of the defaults
  }
  if (!node.IsMap()) {
    throw Refused{"module " + name + " is not a map of settings", LineOf(node)};
  }
  for (const auto& entry : node) {
    const std::string key = entry.first.as<std::string>();
    if (key == "timeout") {
      module.TimeoutSeconds = ReadTimeout(entry.second);
    } else if (key == "alive") {
      module.Alive = ReadFlag(entry.second, key);
    } else if (key == "connection_query") {
      module.ConnectionQuery = ReadFlag(entry.second, key);
    } else {
      // The key's own text is not repeated: a password put there by mistake stays unshown.
      throw Refused{"module " + name +
                        " has a key this exporter does not know (it knows timeout, alive and "
                        "connection_query; credentials belong in the passwords file)",
                    LineOf(entry.first)};
    }
  }
  return module;
}

}  // namespace

std::variant<ProbeModules, std::string> ParseModules(std::string_view text,
                                                     const std::string& fileName) {
  const std::string where = "the modules file " + fileName;
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (!root || !root.IsMap()) {
      throw Refused{"it is no map with the key modules", root ? LineOf(root) : 1};
    }
    // A default Node is Null, so a root map without entries leaves it that way and the IsMap test
    // below refuses it.
    YAML::Node modules;
    for (const auto& entry : root) {
      if (entry.first.as<std::string>() != "modules") {
        throw Refused{"it has a key other than modules", LineOf(entry.first)};
      }
      modules = entry.second;
    }
    if (!modules.IsMap() || modules.size() == 0) {
      throw Refused{"modules is no map of names to settings, or holds none", LineOf(modules)};
    }
    ProbeModules read;
    for (const auto& entry : modules) {
      const std::string name = entry.first.as<std::string>();
      if (!IsModuleName(name)) {
        throw Refused{
            "a module's name is empty, longer than 64 or holds other than letters, "
            "digits, _, - and .",
            LineOf(entry.first)};
      }
      // ReadModule runs before emplace looks at the name, so a repeated module with bad settings
      // is refused for the settings first.
      if (!read.emplace(name, ReadModule(name, entry.second)).second) {
        throw Refused{"module " + name + " is given twice", LineOf(entry.first)};
      }
    }
    return read;
  } catch (const Refused& refused) {
    return where + " is refused at its line " + std::to_string(refused.Line) + ": " +
           refused.Message + ".";
  } catch (const YAML::Exception& error) {
    // Syntax errors end here, and so does a key that is no scalar, because as<std::string>()
    // throws a YAML::Exception for it.
    return where + " is no YAML that can be read at its line " +
           std::to_string(error.mark.line + 1) + ": " + error.msg + ".";
  }
}

std::variant<ProbeModules, std::string> ReadModules(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    return "the modules file " + path + " is not a file that can be read.";
  }
  if (std::filesystem::file_size(path, error) > MaxModulesBytes || error) {
    return "the modules file " + path + " is larger than 1 MiB.";
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open shows here, as failbit without eofbit. An empty file sets failbit on `text`
  // alone, so it still goes on to ParseModules.
  if (!in.good() && !in.eof()) {
    return "the modules file " + path + " could not be read.";
  }
  return ParseModules(text.str(), path);
}

std::string DescribeModule(const ProbeModule& module) {
  std::string out;
  const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  // Each test asks whether the setting is present, not whether it is true: alive set to false
  // still shows, as "a full check". A timeout of 5 with alive true gives "timeout 5 s, alive
  // only".
  if (module.TimeoutSeconds) {
    add("timeout " + std::to_string(*module.TimeoutSeconds) + " s");
  }
  if (module.Alive) {
    add(*module.Alive ? "alive only" : "a full check");
  }
  if (module.ConnectionQuery) {
    add(*module.ConnectionQuery ? "connection query" : "no connection query");
  }
  return out.empty() ? "the exporter's defaults" : out;
}

}  // namespace check::exporter
