// The exporter's web configuration (--web.config.file), in the form that Prometheus's own
// exporters read (the exporter toolkit's): TLS for the listener and users with bcrypt hashes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace check::exporter {

// What a TLS client must show (client_auth_type).
enum class ClientAuth {
  None,              // NoClientCert
  Request,           // RequestClientCert: asked for, not required nor checked
  RequireAny,        // RequireAnyClientCert: required, not checked
  VerifyIfGiven,     // VerifyClientCertIfGiven
  RequireAndVerify,  // RequireAndVerifyClientCert
};

enum class TlsVersion { Tls10, Tls11, Tls12, Tls13 };

struct TlsSettings {
  std::string CertFile;  // PEM, the server's certificate (chain)
  std::string KeyFile;   // PEM, its private key
  ClientAuth Auth = ClientAuth::None;
  std::string ClientCaFile;                   // PEM, the CAs that sign clients' certificates
  TlsVersion MinVersion = TlsVersion::Tls12;  // as the toolkit's default
};

struct WebConfig {
  std::optional<TlsSettings> Tls;
  // User name → bcrypt hash ("$2y$..." or "$2b$..."); empty: no login asked for.
  std::map<std::string, std::string, std::less<>> Users;
};

// Reads the YAML text `text` of the file `fileName`; relative paths are taken from the folder
// of `fileName`, as the toolkit does. Refused, with a sentence naming the file: YAML that does
// not parse, a key this exporter does not know or does not support (so that a setting is never
// silently ignored), a cert_file without key_file or the reverse, a client_auth_type that
// verifies without client_ca_file, an unknown client_auth_type or min_version, a hash that is
// not bcrypt. An empty file is an empty configuration.
std::variant<WebConfig, std::string> ParseWebConfig(std::string_view text,
                                                    const std::string& fileName);

// Reads the file at `path` (at most 1 MiB) and parses it.
std::variant<WebConfig, std::string> ReadWebConfig(const std::string& path);

// Whether `hash` is a bcrypt hash that crypt_r verifies: "$2b$", "$2y$" or "$2a$", a cost of
// two digits from 04 to 31, "$", and 53 characters of bcrypt's base-64.
bool IsBcryptHash(std::string_view hash);

}  // namespace check::exporter
