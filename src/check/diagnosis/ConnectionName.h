// How the client library reads a connection name: the route, the host, the port, and the path
// or alias it asks the server for, with the mistakes in a name that people make.
// Pure: any name reads as some form, never refused; raises nothing but std::bad_alloc.
#pragma once

#include <optional>
#include <string>

namespace check::diagnosis {

// Firebird's own port, used when a name gives none.
inline constexpr int DefaultPort = 3050;

enum class RouteKind { Embedded, Remote };

// The written forms of a name.
enum class NameForm {
  LocalPath,      // /data/x.fdb: opened in this process, with no server
  HostPath,       // host:path
  HostPortPath,   // host/port:path (the port may be a service name)
  BracketedHost,  // [ipv6]:path or [ipv6]/port:path
  Url,            // inet://host[:port]/path, also inet4:// and inet6://
};

struct NameInput {
  std::string Name;
  // True where the library takes "x:..." with a single letter x as a drive (Windows), false
  // where the text before the first ':' is always a host (Linux).
  bool DriveLetters = false;
};

struct ConnectionNameReading {
  RouteKind Route = RouteKind::Embedded;
  NameForm Form = NameForm::LocalPath;
  // The host as the library looks it up, without brackets. An empty host in the name is this
  // machine, which the library names itself (HostIsThisMachine).
  std::string Host;
  bool HostIsThisMachine = false;
  // localhost, 127.x.x.x or ::1.
  bool LoopbackHost = false;
  int Port = DefaultPort;
  bool PortGiven = false;
  // The text after '/' when it is not a number: a service name from the system's services
  // list, whose port is not known here.
  std::optional<std::string> Service;
  // The local path, or what the server is asked to open.
  std::string Path;
  // A remote path with no '/', '\' or drive: an alias the server's databases.conf must define.
  bool PathIsAlias = false;
  // host:PORT:/path: the library goes to port 3050 and asks for "PORT:/path".
  std::optional<int> PortInPath;
  // The name that means what host:PORT:/path was meant to mean: host/PORT:/path.
  std::optional<std::string> SuggestedName;
  // A name that starts with '/' and holds a ':' (such as /data/a:b.fdb): the library reads it
  // as a remote name on this machine whose port is the text between the first '/' and the ':'.
  bool LocalPathReadAsRemote = false;
};

// Reads `input.Name` as the client library does. Never fails: a name it cannot take apart as a
// remote one is a local path.
ConnectionNameReading ReadConnectionName(const NameInput& input);

// "local path", "host:path", "host/port:path", "[host]:path", "inet://host[:port]/path".
const char* NameFormText(NameForm form);

}  // namespace check::diagnosis
