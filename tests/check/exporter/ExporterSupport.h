// What the exporter's tests share: the series names they look for (one place, so that a rename
// changes one line), the exporter as a running process, curl, a listener that counts
// connections, and the blocks of README that the tests run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "check/report/PrometheusSeries.h"

namespace exportertest {

// The series a probe answers whether its target is up, and the one that carries the cause.
inline constexpr const char* UpSeries = check::monitoring::series::Up.Name;
inline constexpr const char* CauseSeries = check::monitoring::series::CheckStatus.Name;
// The value of CauseSeries's cause label for `id`.
std::string CauseLabel(check::diagnosis::CauseId id);

// `text` for a URL's query: every byte but a letter or a digit as %XX.
std::string PercentEncoded(const std::string& text);

// ibapicheck --listen 127.0.0.1:0 run by a test, its standard error kept.
class ExporterProcess {
 public:
  ExporterProcess() = default;
  ~ExporterProcess();
  ExporterProcess(const ExporterProcess&) = delete;
  ExporterProcess& operator=(const ExporterProcess&) = delete;

  // Starts the checker with `arguments` after "--listen 127.0.0.1:0", the environment changed
  // by `environment` (an empty value unsets), and waits at most 30 s for it to say where it
  // serves. False, having failed the test with its output, when it does not.
  // `wrapper`, where given, runs the checker: its words come first (such as strace's).
  bool Start(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment = {},
             const std::vector<std::string>& wrapper = {});
  // SIGTERM, then waits at most 10 s: the exit status, or -1 when it had to be killed.
  int Stop();
  // Whether the process is still there.
  bool Running();

  const std::string& Address() const { return address_; }  // "127.0.0.1:PORT"
  pid_t Pid() const { return pid_; }
  std::string Output();

 private:
  pid_t pid_ = -1;
  int errorPipe_ = -1;
  std::string address_;
  std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

// What curl got: the HTTP status (0 when none came), the body, and curl's own exit status and
// error text.
struct HttpResult {
  int Status = 0;
  std::string Body;
  int CurlExit = -1;
  std::string Error;
};

// Runs curl on `url` with `options` before it (such as {"-u", "user:pw"}), at most 60 s.
HttpResult Curl(const std::string& url, const std::vector<std::string>& options = {});

// A listener on 127.0.0.1 and a free port that takes every connection, counts it and holds it
// open, never answering: a database server's stand-in whose count says whether anything
// connected at all.
class CountingListener {
 public:
  CountingListener();
  ~CountingListener();
  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  // A connection name for a database behind it.
  std::string Database() const { return "127.0.0.1/" + std::to_string(port_) + ":/counted.fdb"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  std::thread thread_;
};

// The value of the first sample of `series` (its name then a space or "{") in the exposition
// text `body`; nothing when there is none.
std::optional<double> SampleValue(const std::string& body, const std::string& series);

// The text of the fenced block of README (README_PATH) that follows the first line holding
// `marker`; fails the test and gives "" when there is none.
std::string ReadmeBlock(const std::string& marker);

// `text` with every ":" and "\" escaped for a passwords file's field.
std::string PasswordsField(const std::string& text);

}  // namespace exportertest
