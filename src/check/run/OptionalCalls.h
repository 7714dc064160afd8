// The optional calls of a loaded library, resolved from their list: one member per row of
// OptionalCalls.def, so that no row can be left out, mislabelled or read past.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "interface/ClientInterface.h"
#include "platform/DynamicLoading.h"

namespace check {

// Each optional call's address in the library, null where it lacks the call: a member per row
// of OptionalCalls.def, named as the call (isc_get_client_version, fb_interpret, ...).
struct OptionalCalls {
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) name##_t name = nullptr;
#include "interface/OptionalCalls.def"
};

// Looks every optional call up in `module`. Raises nothing.
OptionalCalls ResolveOptionalCalls(HMODULE module);

// Each call's name and whether `calls` has it, in the list's order (that of OptionalCallNames).
std::vector<std::pair<std::string, bool>> OptionalCallPresence(const OptionalCalls& calls);

}  // namespace check
