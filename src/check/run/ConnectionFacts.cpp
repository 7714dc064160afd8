// A passing attach's connection facts, from the report's information items and the connection
// query's answer.
#include "check/run/ConnectionFacts.h"

#include <regex>
#include <string>

#include "check/run/Firebird4Items.h"
#include "interface/ClientCodes.h"

namespace check {

ConnectionFacts ReadConnectionFacts(const Report& report,
                                    const diagnosis::ConnectionNameReading& name,
                                    const ConnectionAnswer& answer) {
  const bool remote = name.Route == diagnosis::RouteKind::Remote;
  ConnectionFacts connection;
  connection.Route = remote ? "remote" : "embedded";
  if (remote) {
    connection.Host = name.HostIsThisMachine ? std::string("localhost") : name.Host;
    if (!name.Service) {
      connection.Port = name.Port;
    }
  }
  // Through a server, the last of item 103's strings ends with the protocol and its flags:
  // ".../P15:C", C for encrypted, Z for compressed.
  std::optional<std::string> flags;
  if (report.Database.FirebirdVersion && !report.Database.FirebirdVersion->empty()) {
    static const std::regex protocol("/(P[0-9]+)(?::([A-Z]*))?$");
    std::smatch match;
    if (std::regex_search(report.Database.FirebirdVersion->back(), match, protocol)) {
      connection.Protocol = match[1].str();
      flags = match[2].matched ? match[2].str() : std::string();
    }
  }
  const std::optional<std::int64_t>& connFlags = report.Database.ConnectionFlags;
  const std::optional<std::int64_t>& charsetId = report.Database.CharsetId;
  if (remote) {
    if (connFlags) {
      connection.Encrypted = (*connFlags & fb_info_conn_encrypted) != 0;
      connection.Compressed = (*connFlags & fb_info_conn_compressed) != 0;
    } else if (flags) {
      connection.Encrypted = flags->find('C') != std::string::npos;
      connection.Compressed = flags->find('Z') != std::string::npos;
    }
  }
  // Firebird 4.0's items: item 103 gives no protocol embedded, nor item 137 (0 there).
  const Firebird4Facts& since40 = report.Database.Since40;
  if (!connection.Protocol && since40.ProtocolVersion && *since40.ProtocolVersion > 0) {
    connection.Protocol = "P" + std::to_string(*since40.ProtocolVersion);
  }
  connection.WireCryptPlugin = since40.WireCryptPlugin;
  connection.StatementTimeoutMs = StatementTimeoutInEffect(since40);
  connection.IdleTimeoutSeconds = since40.IdleTimeoutSeconds;
  connection.AuthMethod = answer.AuthMethod;
  if (answer.Charset) {
    connection.Charset = answer.Charset;
  } else if (charsetId) {
    connection.Charset = "character set " + std::to_string(*charsetId);
  }

  return connection;
}

}  // namespace check
