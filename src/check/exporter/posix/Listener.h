// The exporter's listening socket and the TLS material it serves with.
#pragma once

#include <string>
#include <variant>

#include "check/exporter/WebConfig.h"

namespace check::exporter {

// A socket bound to --listen's ADDRESS:PORT and listening: ADDRESS a numeric IPv4 address, an
// IPv6 one in brackets, a host name, or empty for every address; PORT 0 lets the system choose.
struct Listening {
  int Socket = -1;
  std::string Address;  // as bound, "127.0.0.1:9399" or "[::1]:9399"
};

// The address `socket` is bound to, as Listening::Address gives it; "?" where the system does
// not say.
std::string BoundAddress(int socket);

// Opens the socket (close-on-exec). Refused, with a sentence: no ":PORT", a port out of range,
// an address that does not resolve, one that cannot be bound.
std::variant<Listening, std::string> OpenListener(const std::string& listen);

// The PEM texts the TLS listener is given.
struct TlsMaterial {
  std::string Certificate;
  std::string Key;
  std::string ClientCas;  // empty when not asked for
};

// Reads the files of `tls`. Refused, with a sentence naming the file: one that cannot be read,
// a key file that others (not the owner or its group) may read.
std::variant<TlsMaterial, std::string> ReadTlsMaterial(const TlsSettings& tls);

}  // namespace check::exporter
