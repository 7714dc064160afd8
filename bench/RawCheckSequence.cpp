// The reference for the check's whole run: the same client calls written directly, as a
// process of its own. Loads the library named first, attaches to the database named second
// as SYSDBA, asks for the check's information items in one call, starts and rolls back a
// transaction and detaches. Exits 0 when every call passed, 1 otherwise.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "check/run/DatabaseInfo.h"
#include "interface/ClientInterface.h"

namespace {

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  void* symbol = dlsym(library, name);
  std::memcpy(&function, &symbol, sizeof function);
  return function != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY DATABASE\n", argv[0]);
    return 1;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  isc_attach_database_t attach = nullptr;
  isc_database_info_t info = nullptr;
  isc_start_multiple_t start = nullptr;
  isc_rollback_transaction_t rollback = nullptr;
  isc_detach_database_t detach = nullptr;
  if (library == nullptr || !Resolve(library, "isc_attach_database", attach) ||
      !Resolve(library, "isc_database_info", info) ||
      !Resolve(library, "isc_start_multiple", start) ||
      !Resolve(library, "isc_rollback_transaction", rollback) ||
      !Resolve(library, "isc_detach_database", detach)) {
    return 1;
  }
  const std::string parameters = std::string("\x01\x1c\x06SYSDBA\x1d\x00", 11);
  char result[1024];
  StatusVector status;
  isc_db_handle database = 0;
  isc_tr_handle transaction = 0;
  TTransactionBlock block = {&database, 0, nullptr};
  const bool passed =
      attach(status, 0, argv[2], &database, static_cast<short>(parameters.size()),
             parameters.data()) == 0 &&
      info(status, &database, static_cast<short>(check::InfoItems.size()),
           reinterpret_cast<const char*>(check::InfoItems.data()), sizeof result, result) == 0 &&
      start(status, &transaction, 1, &block) == 0 && rollback(status, &transaction) == 0 &&
      detach(status, &database) == 0;
  return passed ? 0 : 1;
}
