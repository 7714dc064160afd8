// The client library's entry points as the bridge holds them: one member and one row for each
// call of the two lists, and the names that the start-up binds them by.
#pragma once

#include <string_view>
#include <vector>

#include "interface/ClientInterface.h"

namespace bridge {

// The library's entry points, one member per row of the two lists, named as the library
// exports them; the optional calls are null when the library lacks them.
struct ClientEntries {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name##_t name;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name##_t name;
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) name##_t name;
#include "interface/OptionalCalls.def"
};

// The rows of both lists, in their order.
enum class Row {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name,
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name,
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) name,
#include "interface/OptionalCalls.def"
};

// Each row's exported name and its member in ClientEntries.
template <Row R>
struct RowEntry;
#define BRIDGE_ROW_ENTRY(name)                           \
  template <>                                            \
  struct RowEntry<Row::name> {                           \
    static constexpr const char* Name = #name;           \
    static constexpr auto Member = &ClientEntries::name; \
  };
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) BRIDGE_ROW_ENTRY(name)
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) BRIDGE_ROW_ENTRY(name)
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) BRIDGE_ROW_ENTRY(name)
#include "interface/OptionalCalls.def"
#undef BRIDGE_ROW_ENTRY

// One name that the client library exports, and where its address goes.
struct Binding {
  const char* Name;
  void* Slot;
  bool Required;
};

// Every entry point is required, and so is fb_interpret, which the bridge formats every
// message of the library's with (isc_interprete takes no buffer size); the other optional
// calls may be missing.
inline std::vector<Binding> Bindings(ClientEntries& c) {
  return {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) {#name, &c.name, true},
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) {#name, &c.name, true},
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  {#name, &c.name, std::string_view(#name) == "fb_interpret"},
#include "interface/OptionalCalls.def"
  };
}

}  // namespace bridge
