// A test's client: attaches once through Firebird's own client library and prints the outcome
// as "passed <ms>" or "failed <ms> <code> <code> ...", then a line "message <text>" for each of
// the library's messages and a line "sqlstate <state>" where it gives one, for the diagnosis's
// tests to read the codes and words of real failures in a process whose environment (FIREBIRD,
// FIREBIRD_LOCK) they choose. Usage: diagnosis_attach_codes NAME USER [CONFIG...]; the password, if
// any, comes from DIAGNOSIS_TEST_PASSWORD, and DIAGNOSIS_CONNECT_TIMEOUT gives the attach's connect
// timeout in seconds. Each CONFIG is put in the attach's configuration item.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/run/ClientFailure.h"
#include "interface/ClientInterface.h"

namespace {

void AddItem(std::string& parameters, unsigned char item, const std::string& value) {
  parameters += static_cast<char>(item);
  parameters += static_cast<char>(value.size());
  parameters += value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NAME USER [CONFIG...]\n", argv[0]);
    return 2;
  }
  void* library = dlopen(FIREBIRD_CLIENT_LIBRARY, RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto attach = reinterpret_cast<isc_attach_database_t>(dlsym(library, "isc_attach_database"));
  auto detach = reinterpret_cast<isc_detach_database_t>(dlsym(library, "isc_detach_database"));
  std::string parameters(1, static_cast<char>(isc_dpb_version1));
  AddItem(parameters, isc_dpb_user_name, argv[2]);
  if (const char* password = std::getenv("DIAGNOSIS_TEST_PASSWORD")) {
    AddItem(parameters, isc_dpb_password, password);
  }
  if (const char* timeout = std::getenv("DIAGNOSIS_CONNECT_TIMEOUT")) {
    const auto seconds = static_cast<unsigned>(std::atoi(timeout));
    parameters += static_cast<char>(isc_dpb_connect_timeout);
    parameters += static_cast<char>(4);
    for (int shift = 0; shift < 32; shift += 8) {
      parameters += static_cast<char>((seconds >> shift) & 0xff);
    }
  }
  for (int i = 3; i < argc; ++i) {
    AddItem(parameters, isc_dpb_config, argv[i]);
  }
  StatusVector status = {};
  isc_db_handle handle = 0;
  const auto started = std::chrono::steady_clock::now();
  attach(status, 0, argv[1], &handle, static_cast<short>(parameters.size()), parameters.data());
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
  if (status[0] == 1 && status[1] == 0) {
    std::printf("passed %lld\n", static_cast<long long>(milliseconds));
    detach(status, &handle);
    return 0;
  }
  std::printf("failed %lld", static_cast<long long>(milliseconds));
  for (std::int64_t code : check::ErrorCodes(status)) {
    std::printf(" %lld", static_cast<long long>(code));
  }
  std::printf("\n");
  check::Formatters formatters;
  formatters.Interpret = reinterpret_cast<fb_interpret_t>(dlsym(library, "fb_interpret"));
  formatters.SqlState = reinterpret_cast<fb_sqlstate_t>(dlsym(library, "fb_sqlstate"));
  const check::FailureDetails failure = check::DescribeFailure(formatters, status);
  for (const std::string& message : failure.Messages) {
    std::printf("message %s\n", message.c_str());
  }
  if (failure.SqlState) {
    std::printf("sqlstate %s\n", failure.SqlState->c_str());
  }
  return 1;
}
