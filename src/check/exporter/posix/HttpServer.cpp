// libmicrohttpd's daemon for the exporter: no HTTP parsing of our own, only its options, the
// cut-off of slow senders, TLS client checks and basic auth.
#include "check/exporter/posix/HttpServer.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <unordered_set>

namespace check::exporter {

namespace {

using Clock = std::chrono::steady_clock;

// What the server keeps of one connection: its socket, and since when it waits for a request.
struct ConnectionState {
  int Socket = -1;
  // True from the moment of connecting and again after each finished request; Answer clears it
  // once a request's headers have arrived.
  bool AwaitingRequest = true;
  Clock::time_point Since = Clock::now();
  // Keeps later sweeps from shutting the same socket down again while the daemon has yet to close
  // it.
  bool Cut = false;
};

// GnuTLS priority strings: each case takes the versions below the least one out of NORMAL, while
// Tls13 drops them all and adds 1.3 back alone.
const char* PrioritiesFor(TlsVersion least) {
  switch (least) {
    case TlsVersion::Tls10:
      return "NORMAL";
    case TlsVersion::Tls11:
      return "NORMAL:-VERS-TLS1.0";
    case TlsVersion::Tls12:
      return "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1";
    case TlsVersion::Tls13:
      return "NORMAL:-VERS-ALL:+VERS-TLS1.3";
  }
  // Reached only by a value outside the enumerators, which is treated like Tls12.
  return "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1";
}

MHD_Result Dispatch(void* self, MHD_Connection* connection, const char* url, const char* method,
                    const char*, const char*, std::size_t* size, void** context) {
  // A request's body is never read: only GET and HEAD are answered.
  *size = 0;
  // Answer returns an int so that the header can do without microhttpd.h; the value is an
  // MHD_Result all along.
  return static_cast<MHD_Result>(
      static_cast<HttpServer*>(self)->Answer(connection, url, method, context));
}

MHD_Result Queue(MHD_Connection* connection, const HttpAnswer& answer) {
  // The library copies the body, because the answer may be gone before the last byte is sent.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.Body.size(), const_cast<char*>(answer.Body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) {
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
  const MHD_Result queued = MHD_queue_response(connection, answer.Status, response);
  // Gives up only this function's reference; a queued response lives on until the daemon has sent
  // it.
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

// Every open connection, and the thread that cuts those that send their request too slowly:
// libmicrohttpd's own timeout counts only idle time, which one byte a second never reaches.
struct HttpServer::Connections {
  // Guards Open and Stopping, and also AwaitingRequest, Since and Cut of each state, which daemon
  // threads and the cutter both touch.
  std::mutex Mutex;
  // Does not own the states: the connection callback in Start creates them, and takes each one out
  // before deleting it.
  std::unordered_set<ConnectionState*> Open;
  std::condition_variable Wake;
  bool Stopping = false;
  std::thread Cutter;

  void Start() {
    Cutter = std::thread([this] {
      std::unique_lock<std::mutex> lock(Mutex);
      while (!Stopping) {
        // The wait releases the mutex, so daemon threads can work between sweeps. A client that
        // connects at 0 s and sends one byte a second is cut by the first sweep past 5 s, so at
        // about 5.25 s at the latest. An early wake-up only means an extra sweep.
        Wake.wait_for(lock, std::chrono::milliseconds(250));
        const auto now = Clock::now();
        for (ConnectionState* state : Open) {
          if (state->AwaitingRequest && !state->Cut && now - state->Since > RequestReadLimit) {
            // The daemon sees the end of the stream and closes the connection itself; the
            // socket stays its to close, and is not closed before it is taken out of Open.
            shutdown(state->Socket, SHUT_RDWR);
            state->Cut = true;
          }
        }
      }
    });
  }
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(Mutex);
      Stopping = true;
    }
    // The mutex must be free by now, since the cutter needs it to leave its wait; joining under
    // the lock would hang. A second call finds nothing to join, as when the destructor follows a
    // failed Start.
    Wake.notify_all();
    if (Cutter.joinable()) {
      Cutter.join();
    }
  }
};

std::optional<std::string> HttpRequest::Argument(const char* name) const {
  const char* value = nullptr;
  std::size_t size = 0;
  // An argument without "=" has no value and counts as absent, while "name=" gives an empty
  // string. The length comes from the library, so a decoded zero byte does not cut the value
  // short.
  if (MHD_lookup_connection_value_n(connection_, MHD_GET_ARGUMENT_KIND, name, std::strlen(name),
                                    &value, &size) != MHD_YES ||
      value == nullptr) {
    return std::nullopt;
  }
  return std::string(value, size);
}

unsigned HttpRequest::ArgumentCount(const char* name) const {
  struct Count {
    const char* Name;
    unsigned Seen;
  } count{name, 0};
  // The callback has to be a plain C function, so it captures nothing and reaches the count
  // through cls; MHD_YES keeps the walk going. For "a=1&a=2" the count of a is 2, though Argument
  // returns just one value.
  MHD_get_connection_values(
      connection_, MHD_GET_ARGUMENT_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char*) -> MHD_Result {
        auto* counting = static_cast<Count*>(cls);
        counting->Seen += std::strcmp(key, counting->Name) == 0 ? 1 : 0;
        return MHD_YES;
      },
      &count);
  return count.Seen;
}

std::optional<std::string> HttpRequest::Header(const char* name) const {
  const char* value = MHD_lookup_connection_value(connection_, MHD_HEADER_KIND, name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

bool LaterAnswer::Give(HttpAnswer answer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (answer_) {
    return false;
  }
  answer_ = std::move(answer);
  // Null here means that Answer has not suspended the connection yet: it will then find answer_
  // set and resume by itself. Otherwise the resume comes after the answer is stored, and the
  // second call of Answer waits for this mutex before reading it.
  if (connection_ != nullptr) {
    MHD_resume_connection(connection_);
  }
  return true;
}

// The later initialisers read settings_, not the moved-from parameter, so settings_ must stay
// declared before passwords_ and priorities_.
HttpServer::HttpServer(HttpSettings settings, Handler handler,
                       std::function<void(unsigned status)> refused)
    : settings_(std::move(settings)),
      handler_(std::move(handler)),
      refused_(std::move(refused)),
      passwords_(settings_.Users),
      priorities_(PrioritiesFor(settings_.MinVersion)),
      connections_(std::make_unique<Connections>()) {}

HttpServer::~HttpServer() {
  if (daemon_ != nullptr) {
    // Goes first, because stopping closes the open connections and their callbacks still use
    // connections_. Every LaterAnswer must have been given by then: libmicrohttpd does not allow
    // stopping with suspended connections.
    MHD_stop_daemon(daemon_);
  }
  connections_->Stop();
  // Without a daemon nobody else took the listening socket over, so it is closed here.
  if (settings_.Socket.Socket >= 0 && daemon_ == nullptr) {
    close(settings_.Socket.Socket);
  }
}

std::optional<std::string> HttpServer::Start() {
  // MHD_ALLOW_SUSPEND_RESUME is what makes a LaterAnswer possible; without it a connection may not
  // be suspended.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  const auto notifyConnection = [](void* cls, MHD_Connection* connection, void** socketContext,
                                   MHD_ConnectionNotificationCode code) {
    auto* open = static_cast<Connections*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new ConnectionState;
      state->Socket =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
      const std::lock_guard<std::mutex> lock(open->Mutex);
      open->Open.insert(state);
      *socketContext = state;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
      auto* state = static_cast<ConnectionState*>(*socketContext);
      {
        const std::lock_guard<std::mutex> lock(open->Mutex);
        // Once erased under the lock, the state is out of the cutter's reach, so deleting it
        // cannot pull it away in the middle of a sweep.
        open->Open.erase(state);
      }
      delete state;
      *socketContext = nullptr;
    }
  };
  const auto completed = [](void* cls, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode) {
    // Frees the copy that Answer allocated for a later answer; for a request answered at once the
    // pointer is null and this does nothing.
    delete static_cast<std::shared_ptr<LaterAnswer>*>(*context);
    *context = nullptr;
    auto* open = static_cast<Connections*>(cls);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
      auto* state = static_cast<ConnectionState*>(info->socket_context);
      const std::lock_guard<std::mutex> lock(open->Mutex);
      // A kept-alive connection now waits for its next request. Both fields change under one lock:
      // with the old Since, a request that took 6 s to answer would get its connection cut at the
      // next sweep.
      state->AwaitingRequest = true;
      state->Since = Clock::now();
    }
  };
  using NotifyConnection = void (*)(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode);
  using Completed = void (*)(void*, MHD_Connection*, void**, MHD_RequestTerminationCode);
  // The library's idle limit in whole seconds, here 5. It also covers the sending of an answer,
  // when AwaitingRequest is false and the cutter looks away.
  const auto connectionTimeout = static_cast<unsigned>(RequestReadLimit.count());
  const MHD_OptionItem common[] = {
      {MHD_OPTION_LISTEN_SOCKET, settings_.Socket.Socket, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, settings_.Threads, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, connectionTimeout, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, MostConnections, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, MostConnectionsPerAddress, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(ConnectionMemoryBytes), nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION,
       reinterpret_cast<intptr_t>(static_cast<NotifyConnection>(notifyConnection)),
       connections_.get()},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(static_cast<Completed>(completed)),
       connections_.get()},
      {MHD_OPTION_END, 0, nullptr},
  };
  // Holds pointers into settings_ and priorities_, which live as long as the daemon does. Without
  // TLS it contains just the end mark, so it can be passed either way.
  std::vector<MHD_OptionItem> tls;
  if (settings_.Tls) {
    flags |= MHD_USE_TLS;
    tls.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, settings_.Tls->Certificate.data()});
    tls.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, settings_.Tls->Key.data()});
    tls.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, priorities_.data()});
    // Handing over the CAs makes the daemon ask for a client certificate, but not insist on one;
    // ClientCertificatePasses decides that for each request.
    if (settings_.Auth != ClientAuth::None && !settings_.Tls->ClientCas.empty()) {
      tls.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, settings_.Tls->ClientCas.data()});
    }
  }
  tls.push_back({MHD_OPTION_END, 0, nullptr});
  connections_->Start();
  // The port of 0 is not used, as the listening socket comes with the options. The cutter already
  // runs, so a failure here has to stop it again.
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Dispatch, this, MHD_OPTION_ARRAY, common,
                             MHD_OPTION_ARRAY, tls.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    connections_->Stop();
    return std::string("libmicrohttpd did not start serving on ") + settings_.Socket.Address +
           (settings_.Tls ? " (is the certificate or the key refused?)" : "") + ".";
  }
  return std::nullopt;
}

void HttpServer::StopTaking() {
  if (daemon_ != nullptr) {
    MHD_quiesce_daemon(daemon_);
  }
}

bool HttpServer::ClientCertificatePasses(MHD_Connection* connection) const {
  const ClientAuth auth = settings_.Auth;
  if (!settings_.Tls || auth == ClientAuth::None || auth == ClientAuth::Request) {
    return true;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr || info->tls_session == nullptr) {
    return false;
  }
  auto session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned int count = 0;
  const bool given = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
  // The client sent no certificate: of the modes still possible here, only VerifyIfGiven accepts
  // that.
  if (!given) {
    return auth == ClientAuth::VerifyIfGiven;
  }
  if (auth == ClientAuth::RequireAny) {
    return true;
  }
  unsigned int status = 0;
  // Both results count: the return code says whether the check could run, the status bits what it
  // found. An expired certificate gives success with a status other than 0, and is refused.
  return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
}

// The daemon calls this once per request with *context null, and again after a resume, when
// *context holds the LaterAnswer. The checks run in the order certificate, login, method, and the
// first to fail sets the status: a POST without a login gets 401, not 405.
int HttpServer::Answer(MHD_Connection* connection, const char* url, const char* method,
                       void** context) {
  if (*context != nullptr) {
    // Resumed: the later answer was given.
    auto& later = *static_cast<std::shared_ptr<LaterAnswer>*>(*context);
    const std::lock_guard<std::mutex> lock(later->mutex_);
    later->connection_ = nullptr;
    // MHD_NO makes the daemon close the connection.
    return later->answer_ ? Queue(connection, *later->answer_) : MHD_NO;
  }
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      info != nullptr && info->socket_context != nullptr) {
    auto* state = static_cast<ConnectionState*>(info->socket_context);
    const std::lock_guard<std::mutex> lock(connections_->Mutex);
    // The headers are in, so the cutter leaves this connection alone, however long the handler or
    // a later answer takes.
    state->AwaitingRequest = false;
  }
  if (!ClientCertificatePasses(connection)) {
    refused_(MHD_HTTP_FORBIDDEN);
    return Queue(connection, {MHD_HTTP_FORBIDDEN, "A valid client certificate is required.\n"});
  }
  if (!passwords_.Open()) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    const bool passes = user != nullptr && password != nullptr && passwords_.Verify(user, password);
    if (password != nullptr) {
      // The password leaves memory as soon as it was checked.
      volatile char* scrub = password;
      // Written through a volatile pointer, since the compiler could otherwise drop writes to
      // memory that is about to be freed.
      while (*scrub != '\0') {
        *scrub++ = '\0';
      }
    }
    MHD_free(user);
    MHD_free(password);
    if (!passes) {
      refused_(MHD_HTTP_UNAUTHORIZED);
      const std::string body = "Unauthorized.\n";
      MHD_Response* response = MHD_create_response_from_buffer(
          body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
      // Used instead of Queue because it adds the WWW-Authenticate header that makes a client ask
      // for a login.
      const MHD_Result queued =
          MHD_queue_basic_auth_fail_response(connection, "ibapicheck", response);
      MHD_destroy_response(response);
      return queued;
    }
  }
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    refused_(MHD_HTTP_METHOD_NOT_ALLOWED);
    return Queue(connection, {MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD are served.\n"});
  }
  HandlerResult result = handler_(HttpRequest(connection, url));
  if (auto* now = std::get_if<HttpAnswer>(&result)) {
    return Queue(connection, *now);
  }
  auto later = std::get<std::shared_ptr<LaterAnswer>>(std::move(result));
  *context = new std::shared_ptr<LaterAnswer>(later);
  // Suspending comes before connection_ is set, so Give can never resume a connection that is
  // still running.
  MHD_suspend_connection(connection);
  const std::lock_guard<std::mutex> lock(later->mutex_);
  // Exactly one side resumes: if the answer came while the handler ran, this does it; if not, Give
  // does once it finds connection_ set. The mutex decides which came first, and the local
  // shared_ptr outlives the lock on it.
  if (later->answer_) {
    MHD_resume_connection(connection);
  } else {
    later->connection_ = connection;
  }
  // MHD_YES with nothing queued keeps the request open until the resume leads to the second call.
  return MHD_YES;
}

}  // namespace check::exporter
