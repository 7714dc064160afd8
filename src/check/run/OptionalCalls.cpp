// Resolving the optional calls and telling which the library has, row by row of their list.
#include "check/run/OptionalCalls.h"

#include <cstring>

namespace check {

namespace {

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
  const FARPROC address = GetProcAddress(module, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

}  // namespace

OptionalCalls ResolveOptionalCalls(HMODULE module) {
  OptionalCalls calls;
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  calls.name = Resolve<name##_t>(module, #name);
#include "interface/OptionalCalls.def"
  return calls;
}

std::vector<std::pair<std::string, bool>> OptionalCallPresence(const OptionalCalls& calls) {
  std::vector<std::pair<std::string, bool>> presence;
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  presence.emplace_back(#name, calls.name != nullptr);
#include "interface/OptionalCalls.def"
  return presence;
}

}  // namespace check
