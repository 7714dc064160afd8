// A client library for the interrupt tests: Firebird's own (it needs libfbclient.so.2, where
// every other name is found), but its information call first waits, as a call on a server that
// stopped answering does, until fb_cancel_operation frees it or a minute has passed. Entering
// the wait creates the file that CHECK_SLOW_INFO_MARK names, so that a test knows when; a
// detach that Firebird's library made creates that name with ".detached" added.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "interface/ClientCodes.h"
#include "interface/ClientInterface.h"

namespace {

std::mutex Mutex;
std::condition_variable Freed;
bool Waiting = false;
bool Cancelled = false;

constexpr ISC_STATUS CancelledCode = client_codes::isc_cancelled;

template <typename Function>
Function Firebirds(const char* name) {
  void* library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
  return library != nullptr ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

void Mark(const char* suffix) {
  if (const char* mark = std::getenv("CHECK_SLOW_INFO_MARK"); mark != nullptr) {
    close(open((std::string(mark) + suffix).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
}

}  // namespace

extern "C" ISC_STATUS isc_database_info(ISC_STATUS* status, isc_db_handle* handle, short itemLength,
                                        const ISC_SCHAR* items, short bufferLength,
                                        ISC_SCHAR* buffer) {
  {
    std::unique_lock<std::mutex> lock(Mutex);
    Waiting = true;
    Mark("");
    Freed.wait_for(lock, std::chrono::minutes(1), [] { return Cancelled; });
    Waiting = false;
    if (Cancelled) {
      status[0] = 1;
      status[1] = CancelledCode;
      status[2] = 0;
      return CancelledCode;
    }
  }
  using Info =
      ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, short, const ISC_SCHAR*, short, ISC_SCHAR*);
  return Firebirds<Info>("isc_database_info")(status, handle, itemLength, items, bufferLength,
                                              buffer);
}

// Frees a waiting information call; with none waiting, cancels as Firebird's library does.
extern "C" ISC_STATUS fb_cancel_operation(ISC_STATUS* status, isc_db_handle* handle,
                                          ISC_USHORT option) {
  {
    const std::lock_guard<std::mutex> lock(Mutex);
    if (Waiting) {
      Cancelled = true;
      Freed.notify_all();
      status[0] = 1;
      status[1] = 0;
      status[2] = 0;
      return 0;
    }
  }
  using Cancel = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, ISC_USHORT);
  return Firebirds<Cancel>("fb_cancel_operation")(status, handle, option);
}

extern "C" ISC_STATUS isc_detach_database(ISC_STATUS* status, isc_db_handle* handle) {
  using Detach = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*);
  const ISC_STATUS result = Firebirds<Detach>("isc_detach_database")(status, handle);
  if (result == 0) {
    Mark(".detached");
  }
  return result;
}
