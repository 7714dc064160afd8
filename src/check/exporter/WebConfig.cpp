// Reading the web configuration with yaml-cpp.
#include "check/exporter/WebConfig.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace check::exporter {

namespace {

// Turns the web configuration's YAML into TLS settings and a map of users, or into one sentence of
// refusal. ReadWebConfig checks and loads the file and passes its text to ParseWebConfig, which
// reads the two sections through RefuseUnknownKeys, ReadTls and IsBcryptHash. The helpers throw
// Refused at the first problem, and ParseWebConfig catches it beside yaml-cpp's exceptions. An
// absent setting travels as an empty string, which the later checks and the name tables rely on.
constexpr std::uintmax_t MaxWebConfigBytes = 1024 * 1024;

// Raised inside the parse, caught at its end.
struct Refused {
  std::string Message;
};

void RefuseUnknownKeys(const YAML::Node& map, const std::set<std::string>& known,
                       const std::set<std::string>& unsupported, const std::string& where) {
  if (!map.IsMap()) {
    throw Refused{where + " is not a map of settings"};
  }
  for (const auto& entry : map) {
    const std::string key = entry.first.as<std::string>();
    // Tested before the known keys, so that a setting that is recognised but not supported gets
    // its own message and is not called unknown.
    if (unsupported.count(key) > 0) {
      throw Refused{where + " sets " + key + ", which this exporter does not support"};
    }
    if (known.count(key) == 0) {
      throw Refused{where + " has an unknown key " + key};
    }
  }
}

std::string Text(const YAML::Node& map, const char* key) {
  // On a const Node, [] adds nothing to the map: a missing key gives an undefined node, which the
  // next test catches.
  const YAML::Node value = map[key];
  // Absent and null both become the empty string, which callers take as not set.
  if (!value || value.IsNull()) {
    return {};
  }
  if (!value.IsScalar()) {
    throw Refused{std::string(key) + " is not a text"};
  }
  return value.as<std::string>();
}

std::string Beside(const std::filesystem::path& folder, const std::string& path) {
  // An empty path has to stay empty: joined to the folder it would look like a given file and pass
  // the checks in ReadTls. With the folder /etc/web, tls/a.pem becomes /etc/web/tls/a.pem.
  if (path.empty() || std::filesystem::path(path).is_absolute()) {
    return path;
  }
  return (folder / path).string();
}

ClientAuth ClientAuthNamed(const std::string& name) {
  // The empty name stands for a setting that was left out. The comparison is exact, so a name in
  // other letter case is refused.
  static const std::pair<const char*, ClientAuth> names[] = {
      {"", ClientAuth::None},
      {"NoClientCert", ClientAuth::None},
      {"RequestClientCert", ClientAuth::Request},
      {"RequireAnyClientCert", ClientAuth::RequireAny},
      {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
  };
  for (const auto& [text, auth] : names) {
    if (name == text) {
      return auth;
    }
  }
  throw Refused{"client_auth_type " + name +
                " is none of NoClientCert, RequestClientCert, "
                "RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert"};
}

TlsVersion VersionNamed(const std::string& name) {
  // As above, the empty name is the setting left out, and it gives TLS 1.2.
  static const std::pair<const char*, TlsVersion> names[] = {
      {"", TlsVersion::Tls12},      {"TLS10", TlsVersion::Tls10}, {"TLS11", TlsVersion::Tls11},
      {"TLS12", TlsVersion::Tls12}, {"TLS13", TlsVersion::Tls13},
  };
  for (const auto& [text, version] : names) {
    if (name == text) {
      return version;
    }
  }
  throw Refused{"min_version " + name + " is none of TLS10, TLS11, TLS12, TLS13"};
}

TlsSettings ReadTls(const YAML::Node& node, const std::filesystem::path& folder) {
  RefuseUnknownKeys(node,
                    {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version"},
                    {"cert", "key", "client_ca", "max_version", "cipher_suites",
                     "curve_preferences", "prefer_server_cipher_suites", "client_allowed_sans"},
                    "tls_server_config");
  TlsSettings tls;
  tls.CertFile = Beside(folder, Text(node, "cert_file"));
  tls.KeyFile = Beside(folder, Text(node, "key_file"));
  tls.ClientCaFile = Beside(folder, Text(node, "client_ca_file"));
  tls.Auth = ClientAuthNamed(Text(node, "client_auth_type"));
  tls.MinVersion = VersionNamed(Text(node, "min_version"));
  if (tls.CertFile.empty() || tls.KeyFile.empty()) {
    throw Refused{"tls_server_config needs both cert_file and key_file"};
  }
  // Only these two modes check a certificate against the CAs; Request and RequireAny pass without
  // a client_ca_file.
  const bool verifies =
      tls.Auth == ClientAuth::VerifyIfGiven || tls.Auth == ClientAuth::RequireAndVerify;
  if (verifies && tls.ClientCaFile.empty()) {
    throw Refused{"a client_auth_type that verifies certificates needs client_ca_file"};
  }
  return tls;
}

}  // namespace

bool IsBcryptHash(std::string_view hash) {
  constexpr std::string_view alphabet =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The length is tested first, so that every index below is within the text. The fixed parts are
  // $ at 0, 3 and 6 and the 2 at 1, with the variant letter at 2 and the cost at 4 and 5.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') {
    return false;
  }
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') {
    return false;
  }
  // The digits 1 and 2 give 12; 03 and 32 are just outside the range.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) {
    return false;
  }
  // The first 7 characters are the prefix and the cost, which leaves 53 of the 60 to match the
  // alphabet.
  return hash.substr(7).find_first_not_of(alphabet) == std::string_view::npos;
}

std::variant<WebConfig, std::string> ParseWebConfig(std::string_view text,
                                                    const std::string& fileName) {
  // For a bare file name the folder is empty, so relative paths in the file then start from the
  // working directory.
  const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    WebConfig config;
    if (!root || root.IsNull()) {
      return config;
    }
    RefuseUnknownKeys(root, {"tls_server_config", "basic_auth_users"}, {"http_server_config"},
                      "the file");
    // A section that is present but null counts as absent: the key alone, with nothing under it,
    // leaves TLS off.
    if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull()) {
      config.Tls = ReadTls(tls, folder);
    }
    if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
      if (!users.IsMap()) {
        throw Refused{"basic_auth_users is not a map of user names to bcrypt hashes"};
      }
      for (const auto& entry : users) {
        const std::string user = entry.first.as<std::string>();
        // A value that is no scalar becomes the empty string, which IsBcryptHash refuses below, so
        // a list or a map gets the same message as a bad hash.
        const std::string hash = entry.second.IsScalar() ? entry.second.as<std::string>() : "";
        // Basic authentication sends user and password joined by a colon and splits them at the
        // first one, so a name that holds a colon could never log in.
        if (user.empty() || user.find(':') != std::string::npos) {
          throw Refused{"basic_auth_users has a user name that is empty or holds \":\""};
        }
        // The hash is never quoted: it is as good as a password to a guesser.
        if (!IsBcryptHash(hash)) {
          throw Refused{"the hash of user " + user + " in basic_auth_users is no bcrypt hash"};
        }
        config.Users.emplace(user, hash);
      }
    }
    return config;
  } catch (const Refused& refused) {
    return "the web configuration " + fileName + " is refused: " + refused.Message + ".";
  } catch (const YAML::Exception& error) {
    return "the web configuration " + fileName + " is no YAML that can be read: " + error.msg +
           " (line " + std::to_string(error.mark.line + 1) + ").";
  }
}

std::variant<WebConfig, std::string> ReadWebConfig(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // status follows symbolic links, so a link to a regular file passes, while a folder or a pipe is
  // refused before it is opened.
  if (error || !std::filesystem::is_regular_file(status)) {
    return "the web configuration " + path + " is not a file that can be read.";
  }
  if (std::filesystem::file_size(path, error) > MaxWebConfigBytes || error) {
    return "the web configuration " + path + " is larger than 1 MiB.";
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An open that failed has set failbit on `in`; an empty file has not, and becomes an empty
  // configuration.
  if (!in.good() && !in.eof()) {
    return "the web configuration " + path + " could not be read.";
  }
  return ParseWebConfig(text.str(), path);
}

}  // namespace check::exporter
