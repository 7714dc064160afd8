// The client library's entry points as the bridge holds them: one member and one row for each
// call of the two lists, each row's signature with its four kinds of handle told apart, and
// the names that the start-up binds them by.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "interface/ClientInterface.h"

namespace bridge {

// The kinds of handle the library issues; each kind is counted on its own.
enum class HandleKind { Database, Transaction, Statement, Blob };

// A handle of one kind, as a type of its own: the interface gives all four kinds the same
// 32-bit type, which would let a database handle stand where a statement handle belongs. Never
// made; only named in the typed signatures below.
template <HandleKind Kind>
struct Handle;

// Every row's signature with its handles of distinct types: in this namespace the interface's
// four handle names stand for them, so the rows of the two lists, read here, tell the handles
// of every call apart. For checks at compile time only; the library is called with its own
// signatures.
namespace typed {
using isc_db_handle = Handle<HandleKind::Database>;
using isc_tr_handle = Handle<HandleKind::Transaction>;
using isc_stmt_handle = Handle<HandleKind::Statement>;
using isc_blob_handle = Handle<HandleKind::Blob>;
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  using name##_t = result(*) parameters;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  using name##_t = result(*) parameters;
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  using name##_t = result(*) parameters;
#include "interface/OptionalCalls.def"
}  // namespace typed

// The parameter types of a typed signature, as a tuple.
template <typename Signature>
struct ParametersOf;
template <typename Result, typename... Parameters>
struct ParametersOf<Result (*)(Parameters...)> {
  using Types = std::tuple<Parameters...>;
};
template <typename Result, typename... Parameters>
struct ParametersOf<Result (*)(Parameters..., ...)> {
  using Types = std::tuple<Parameters...>;
};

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

// Each row's exported name, its member in ClientEntries and its typed parameters.
template <Row R>
struct RowEntry;
#define BRIDGE_ROW_ENTRY(name)                               \
  template <>                                                \
  struct RowEntry<Row::name> {                               \
    static constexpr const char* Name = #name;               \
    static constexpr auto Member = &ClientEntries::name;     \
    using Parameters = ParametersOf<typed::name##_t>::Types; \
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
