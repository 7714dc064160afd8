// A listener on 127.0.0.1 that takes each connection and then does what no Firebird server
// does: resets it, closes it at once, greets as SSH, answers as TLS, or sends garbage.
#pragma once

#include <atomic>
#include <thread>

namespace check::diagnosis {

class OddListener {
 public:
  enum class Manner {
    Reset,      // accepts, reads the first bytes, then resets the connection (a linger of 0)
    Close,      // accepts and closes at once, as a proxy whose backend is down
    SshBanner,  // greets with an SSH server's banner, then closes
    TlsAlert,   // answers the first bytes with a TLS alert, as a TLS server does to no hello
    Garbage,    // answers the first bytes with bytes of no protocol
  };

  // Listens on a port of the system's choosing; fails the test when it cannot.
  explicit OddListener(Manner manner);
  ~OddListener();
  OddListener(const OddListener&) = delete;
  OddListener& operator=(const OddListener&) = delete;

  int Port() const { return port_; }
  static const char* MannerText(Manner manner);

 private:
  void Serve();
  void Answer(int connection) const;

  Manner manner_;
  int port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace check::diagnosis
