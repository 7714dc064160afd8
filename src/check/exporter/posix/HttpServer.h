// The exporter's HTTP server on libmicrohttpd: its limits on connections and slow clients, TLS
// and basic auth from the web configuration, and answers given at once or later from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "check/exporter/WebConfig.h"
#include "check/exporter/posix/Listener.h"
#include "check/exporter/posix/PasswordCheck.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace check::exporter {

// How long a client may take to send a whole request (its line and headers), and to stay idle
// between requests or while an answer is sent: past it the connection is cut.
inline constexpr std::chrono::seconds RequestReadLimit{5};
// Connections at once, in all and from one address; more are closed as they come.
inline constexpr unsigned MostConnections = 512;
inline constexpr unsigned MostConnectionsPerAddress = 256;
// The memory of one connection: its request line and headers must fit, so that a URL of a
// megabyte is refused (414 or 431) before anything reads it.
inline constexpr std::size_t ConnectionMemoryBytes = 32 * 1024;

struct HttpAnswer {
  unsigned Status = 200;
  std::string Body;
  std::string ContentType = "text/plain; charset=utf-8";
};

// One request as the handler sees it, while the handler runs.
class HttpRequest {
 public:
  HttpRequest(MHD_Connection* connection, std::string_view path)
      : connection_(connection), path_(path) {}
  std::string_view Path() const { return path_; }
  // The first value of query argument `name`, and how many the query holds.
  std::optional<std::string> Argument(const char* name) const;
  unsigned ArgumentCount(const char* name) const;
  std::optional<std::string> Header(const char* name) const;

 private:
  MHD_Connection* connection_;
  std::string_view path_;
};

// An answer that comes later: given once, from any thread; the connection waits, suspended,
// meanwhile, and is resumed by Give.
class LaterAnswer {
 public:
  // False when it was given already.
  bool Give(HttpAnswer answer);

 private:
  friend class HttpServer;
  std::mutex mutex_;
  std::optional<HttpAnswer> answer_;
  MHD_Connection* connection_ = nullptr;  // set once the connection is suspended
};

using HandlerResult = std::variant<HttpAnswer, std::shared_ptr<LaterAnswer>>;
// Called for each GET or HEAD request that passed TLS and basic auth, on a server thread.
using Handler = std::function<HandlerResult(const HttpRequest& request)>;

struct HttpSettings {
  Listening Socket;                // the server takes it over
  std::optional<TlsMaterial> Tls;  // none: plain HTTP
  ClientAuth Auth = ClientAuth::None;
  TlsVersion MinVersion = TlsVersion::Tls12;
  std::map<std::string, std::string, std::less<>> Users;  // empty: no login asked for
  unsigned Threads = 4;
};

class HttpServer {
 public:
  // `refused` is told of each request refused before the handler (401, 403, 405).
  HttpServer(HttpSettings settings, Handler handler, std::function<void(unsigned status)> refused);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts serving; a sentence saying why not when the library refuses.
  std::optional<std::string> Start();
  // Takes no new connection; those open are answered.
  void StopTaking();

  // The daemon's handler of each call for a request (libmicrohttpd's MHD_Result); for no other
  // caller.
  int Answer(MHD_Connection* connection, const char* url, const char* method, void** context);

 private:
  struct Connections;
  bool ClientCertificatePasses(MHD_Connection* connection) const;

  HttpSettings settings_;
  Handler handler_;
  std::function<void(unsigned)> refused_;
  PasswordCheck passwords_;
  std::string priorities_;
  std::unique_ptr<Connections> connections_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace check::exporter
