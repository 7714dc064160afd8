// The bridge's exports: every row of the two lists, with the interface's own signature, passed
// to its Forwarder; and isc_start_transaction, which reads its variable arguments into blocks.
#include <cstdarg>
#include <exception>
#include <type_traits>
#include <vector>

#include "clientlib/bridge/HandWrittenRows.h"
#include "clientlib/bridge/OwnStatus.h"
#include "clientlib/bridge/RowShapes.h"
#include "clientlib/bridge/StartMultiple.h"
#include "interface/ClientInterface.h"

extern "C" {

// Every export but the variadic one is generated from its row and does what its Forwarder
// says.
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  result IBAPI_CALL name parameters { return bridge::Forwarder<bridge::Row::name>::Call arguments; }
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  result IBAPI_CALL_VARIADIC name parameters;
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  result IBAPI_CALL name parameters { return bridge::Forwarder<bridge::Row::name>::Call arguments; }
#include "interface/OptionalCalls.def"

// Reads the (database handle address, parameter length, parameters) triples of the variable
// arguments into transaction blocks and starts them all with isc_start_multiple, which refuses
// a count below 1 in its own words.
ISC_STATUS IBAPI_CALL_VARIADIC isc_start_transaction(ISC_STATUS* status, isc_tr_handle* handle,
                                                     short count, ...) {
  std::vector<TTransactionBlock> blocks;
  va_list arguments;
  // The interface fixes this signature, with a short as the last named parameter. -Wvarargs
  // warns because a short undergoes default promotion, so the language leaves open where
  // va_start finds the variable arguments after it. Every calling convention this bridge is
  // built for passes a short in a full int-sized slot, exactly as it passes the promoted int
  // that a variadic caller pushes, and va_start is the compiler's own builtin that knows that
  // layout: the triples are read where every caller put them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  va_start(arguments, count);
#pragma GCC diagnostic pop
  try {
    blocks.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  } catch (const std::exception&) {
    va_end(arguments);
    return bridge::ReportOwnFailure(status, {"The bridge gds32.dll ran out of memory."});
  }
  for (TTransactionBlock& block : blocks) {
    block.DatabaseHandleAddress = va_arg(arguments, isc_db_handle*);
    block.ParameterLength = va_arg(arguments, int);
    block.Parameters = va_arg(arguments, const char*);
  }
  va_end(arguments);
  return bridge::StartMultiple(status, handle, count,
                               blocks.empty() ? nullptr : static_cast<void*>(blocks.data()));
}

}  // extern "C"

// Each export has exactly the signature that the program's declarations give it.
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  static_assert(std::is_same_v<decltype(&name), name##_t>);
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  static_assert(std::is_same_v<decltype(&name), name##_t>);
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  static_assert(std::is_same_v<decltype(&name), name##_t>);
#include "interface/OptionalCalls.def"

// The build reads the export list from the same rows with a pattern (clientlib/CMakeLists.txt);
// a row it missed would be defined here and yet not exported.
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) +1
constexpr int OptionalCallCount = 0
#include "interface/OptionalCalls.def"
    ;
static_assert(OptionalCallCount == IBAPITEST_EXPORTED_OPTIONAL_CALLS,
              "the build's export list lacks a row of OptionalCalls.def");
