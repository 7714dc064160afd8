// The floor of a many-target check: the checker's own client calls for each target and nothing
// else, on a fixed number of threads, as a process of its own.
//
// Usage: floor_client LIBRARY THREADS TARGETS-FILE. Loads LIBRARY with dlopen; the targets file
// is the checker's --targets form (a database, a tab, a user, one a line); the password comes
// from the environment variable the checker reads. For each target, as a passing check of a
// text or JSON run makes them: the attach with the checker's parameter buffer, the info call
// with its items (asked again with more room when cut short), the header page's call for an
// administrator's login, a transaction started, the connection query, a rollback and the
// detach. Exits 0 when every call passed; otherwise 1, having written the first failure. Meant
// for remote targets: it ends as a run whose attachments were all remote ends.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check/program/Options.h"
#include "check/run/AttachValues.h"
#include "check/run/CheckRun.h"
#include "check/run/ConnectionQuery.h"
#include "check/run/DatabaseInfo.h"
#include "check/run/DatabaseStates.h"
#include "check/run/HealthInfo.h"
#include "interface/ClientInterface.h"
#include "interface/ConnectionValues.h"

namespace {

struct Calls {
  isc_attach_database_t attach = nullptr;
  isc_database_info_t info = nullptr;
  isc_start_multiple_t start = nullptr;
  isc_rollback_transaction_t rollback = nullptr;
  isc_detach_database_t detach = nullptr;
  isc_dsql_exec_immed2_t execImmed2 = nullptr;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  void* symbol = dlsym(library, name);
  std::memcpy(&function, &symbol, sizeof function);
  if (function == nullptr) {
    std::fprintf(stderr, "floor_client: the library does not export %s\n", name);
  }
  return function != nullptr;
}

struct Target {
  std::string database;
  std::string user;
};

// The first failure of the run, written once at its end.
std::mutex failureLock;
std::string failure;

bool Fail(const Target& target, const char* call, const StatusVector& status) {
  const std::lock_guard<std::mutex> hold(failureLock);
  if (failure.empty()) {
    failure = target.database + ": " + call + " failed with code " + std::to_string(status[1]);
  }
  return false;
}

// One target's calls; false at the first that fails, having noted it. What it opened is closed
// before it returns.
bool CheckTarget(const Calls& calls, const Target& target,
                 const std::optional<std::string>& password) {
  const std::string parameters = check::AttachParameters(
      target.user, password, check::Options().TimeoutSeconds + check::ConnectTimeoutMarginSeconds);
  StatusVector status = {};
  isc_db_handle database = 0;
  isc_tr_handle transaction = 0;
  if (calls.attach(status, 0, target.database.c_str(), &database,
                   static_cast<short>(parameters.size()), parameters.data()) != 0) {
    return Fail(target, "isc_attach_database", status);
  }
  const auto close = [&](const char* call) {
    StatusVector ignored = {};
    if (transaction != 0) {
      calls.rollback(ignored, &transaction);
    }
    calls.detach(ignored, &database);
    return Fail(target, call, status);
  };
  check::DatabaseFacts facts;
  std::vector<unsigned char> buffer;
  for (std::size_t size = check::FirstInfoBufferSize;;
       size = std::min(size * 4, check::LargestInfoBufferSize)) {
    buffer.assign(size, 0);
    if (calls.info(status, &database, static_cast<short>(check::CheckInfoItems.size()),
                   reinterpret_cast<const char*>(check::CheckInfoItems.data()),
                   static_cast<short>(buffer.size()),
                   reinterpret_cast<char*>(buffer.data())) != 0) {
      return close("isc_database_info");
    }
    facts = {};
    facts.User = target.user;
    if (!check::ReadInfoAnswer(buffer.data(), buffer.size(), facts) ||
        size == check::LargestInfoBufferSize) {
      break;
    }
  }
  const std::optional<std::size_t> pageBuffer = check::HeaderPageBufferSize(facts.PageSize);
  if (pageBuffer && check::IsAdministratorLogin(facts.User)) {
    // The checker reads the page for its health facts and goes on when this call fails.
    std::vector<char> page(*pageBuffer, 0);
    calls.info(status, &database, static_cast<short>(check::HeaderPageItems.size()),
               reinterpret_cast<const char*>(check::HeaderPageItems.data()),
               static_cast<short>(page.size()), page.data());
  }
  TTransactionBlock block = {&database, 0, nullptr};
  if (calls.start(status, &transaction, 1, &block) != 0) {
    return close("isc_start_multiple");
  }
  bool queried = true;
  check::QueryConnection(&database, &transaction, calls.execImmed2,
                         [&](const char*, const std::function<ISC_STATUS(ISC_STATUS*)>& call) {
                           queried = queried && call(status) == 0;
                           return queried;
                         });
  if (!queried) {
    return close("isc_dsql_exec_immed2");
  }
  if (calls.rollback(status, &transaction) != 0) {
    return close("isc_rollback_transaction");
  }
  if (calls.detach(status, &database) != 0) {
    return Fail(target, "isc_detach_database", status);
  }
  return true;
}

std::vector<Target> ReadTargets(const char* path) {
  std::vector<Target> targets;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    if (!line.empty()) {
      targets.push_back({line.substr(0, tab),
                         tab == std::string::npos ? connection::UserName : line.substr(tab + 1)});
    }
  }
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIBRARY THREADS TARGETS-FILE\n", argv[0]);
    return 1;
  }
  const int threads = std::atoi(argv[2]);
  const std::vector<Target> targets = ReadTargets(argv[3]);
  if (threads < 1 || targets.empty()) {
    std::fprintf(stderr, "floor_client: no threads or no targets in %s\n", argv[3]);
    return 1;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "floor_client: %s\n", dlerror());
    return 1;
  }
  Calls calls;
  // The checker's connection query is one call where the library has isc_dsql_exec_immed2, as
  // Firebird's does; the floor makes that one call and needs it.
  if (!Resolve(library, "isc_attach_database", calls.attach) ||
      !Resolve(library, "isc_database_info", calls.info) ||
      !Resolve(library, "isc_start_multiple", calls.start) ||
      !Resolve(library, "isc_rollback_transaction", calls.rollback) ||
      !Resolve(library, "isc_detach_database", calls.detach) ||
      !Resolve(library, "isc_dsql_exec_immed2", calls.execImmed2)) {
    return 1;
  }
  const char* given = std::getenv(connection::DatabasePasswordSetting);
  const std::optional<std::string> password =
      given != nullptr ? std::optional<std::string>(given) : std::nullopt;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> passed{true};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      for (std::size_t at = next++; at < targets.size(); at = next++) {
        if (!CheckTarget(calls, targets[at], password)) {
          passed = false;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  if (!passed) {
    std::fprintf(stderr, "floor_client: %s\n", failure.c_str());
    return 1;
  }
  // Every attachment was remote and is detached: the process ends without the library's exit
  // handler and its wait, as the checker's does in that case.
  std::fflush(stdout);
  _exit(0);
}
