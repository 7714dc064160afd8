// The Winelib bridge's exports to 64-bit Windows programs: one function with the Windows x64
// calling convention for every row of the two lists, passing its call on to the bridge's own
// export of that name, which keeps the C convention of the Linux libraries it forwards to.
//
// The bridge itself is built exactly as on Linux: it is an ELF library that Wine's loader
// opens, and it calls Firebird's client library with that library's own convention. Only the
// entrance differs: a Windows caller passes its arguments in other registers and expects other
// registers kept, so every call enters through a function defined here, and the export list
// (the .spec file made by the build) names these functions under the interface's names.
//
// Every type that crosses here has the same layout in the Windows program and in Firebird's
// library (checked below), except the C library's broken-down time of the two date calls,
// which is converted on the way.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <type_traits>
#include <vector>

#include "clientlib/bridge/BridgeSetup.h"
#include "clientlib/bridge/OwnStatus.h"
#include "interface/ClientInterface.h"

// The Windows x64 calling convention, for fixed and for variable argument lists alike.
#define WINDOWS_CALL __attribute__((ms_abi))

// A function type that carries the Windows convention is a type of its own: were the attribute
// lost, the exports would take their arguments from the wrong registers.
static_assert(!std::is_same_v<void(WINDOWS_CALL*)(int), void (*)(int)>,
              "the exports carry the Windows x64 calling convention");

// The layouts of the 64-bit Windows program, as the other builds check them: a status word is
// 8 bytes there too, every handle 4, a message's length 4, and a transaction block puts its
// three fields at offsets 0, 8 and 16 of 24 bytes, as on x86_64 Linux.
static_assert(sizeof(ISC_STATUS) == 8 && sizeof(StatusVector) == 160, "20 status words of 8 bytes");
static_assert(sizeof(ISC_LONG) == 4, "a 4-byte ISC_LONG, as Windows' 32-bit long");
static_assert(sizeof(isc_db_handle) == 4 && sizeof(isc_tr_handle) == 4 &&
                  sizeof(isc_stmt_handle) == 4 && sizeof(isc_blob_handle) == 4,
              "32-bit handles");
static_assert(sizeof(TTransactionBlock) == 24 &&
                  offsetof(TTransactionBlock, DatabaseHandleAddress) == 0 &&
                  offsetof(TTransactionBlock, ParameterLength) == 8 &&
                  offsetof(TTransactionBlock, Parameters) == 16,
              "the transaction block of x64 Windows");
static_assert(sizeof(short) == 2 && sizeof(unsigned short) == 2 && sizeof(int) == 4 &&
                  sizeof(void*) == 8,
              "the scalar types of x64 Windows");

namespace {

// The broken-down time of the Windows C runtime: nine ints, 36 bytes. The C library here keeps
// the same nine ints at the same offsets and then more (a zone offset and a zone name), which a
// Windows caller's buffer has no room for.
struct WindowsTime {
  int Fields[9];
};
static_assert(sizeof(WindowsTime) == 36, "the Windows struct tm is nine ints");
static_assert(offsetof(std::tm, tm_sec) == 0 && offsetof(std::tm, tm_min) == 4 &&
                  offsetof(std::tm, tm_hour) == 8 && offsetof(std::tm, tm_mday) == 12 &&
                  offsetof(std::tm, tm_mon) == 16 && offsetof(std::tm, tm_year) == 20 &&
                  offsetof(std::tm, tm_wday) == 24 && offsetof(std::tm, tm_yday) == 28 &&
                  offsetof(std::tm, tm_isdst) == 32 && sizeof(std::tm) > sizeof(WindowsTime),
              "the C library's struct tm starts with the Windows one's nine ints");

std::tm FromWindows(const WindowsTime& time) {
  std::tm converted{};
  converted.tm_sec = time.Fields[0];
  converted.tm_min = time.Fields[1];
  converted.tm_hour = time.Fields[2];
  converted.tm_mday = time.Fields[3];
  converted.tm_mon = time.Fields[4];
  converted.tm_year = time.Fields[5];
  converted.tm_wday = time.Fields[6];
  converted.tm_yday = time.Fields[7];
  converted.tm_isdst = time.Fields[8];
  return converted;
}

WindowsTime ToWindows(const std::tm& time) {
  return {{time.tm_sec, time.tm_min, time.tm_hour, time.tm_mday, time.tm_mon, time.tm_year,
           time.tm_wday, time.tm_yday, time.tm_isdst}};
}

}  // namespace

// The bridge's own exports (clientlib/bridge/Exports.cpp), in the C convention.
extern "C" {
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) result name parameters;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) result name parameters;
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) result name parameters;
#include "interface/OptionalCalls.def"
}

#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  static_assert(std::is_same_v<decltype(&::name), name##_t>);
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  static_assert(std::is_same_v<decltype(&::name), name##_t>);
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  static_assert(std::is_same_v<decltype(&::name), name##_t>);
#include "interface/OptionalCalls.def"

namespace {

// How a Windows caller's arguments reach the bridge's export `Bridge`: as they are, but for
// the date calls below.
template <auto Bridge>
struct Entrance {
  template <typename... Args>
  static auto Call(Args... args) {
    return Bridge(args...);
  }
};

// The date conversions read and write the caller's 36-byte time through one of the C
// library's own; with no library to convert, the caller's time is left as it was.
template <>
struct Entrance<&::isc_decode_date> {
  static void Call(const ISC_QUAD* date, void* time) {
    if (time == nullptr) {
      ::isc_decode_date(date, nullptr);
      return;
    }
    auto* caller = static_cast<WindowsTime*>(time);
    std::tm converted = FromWindows(*caller);
    ::isc_decode_date(date, &converted);
    *caller = ToWindows(converted);
  }
};

template <>
struct Entrance<&::isc_encode_date> {
  static void Call(const void* time, ISC_QUAD* date) {
    if (time == nullptr) {
      ::isc_encode_date(nullptr, date);
      return;
    }
    const std::tm converted = FromWindows(*static_cast<const WindowsTime*>(time));
    ::isc_encode_date(&converted, date);
  }
};

}  // namespace

// The name of row `name`'s Windows entrance; the build's export list names the same function
// for the interface's name.
#define WINDOWS_ENTRANCE_PASTE(prefix, name) prefix##name
#define WINDOWS_ENTRANCE_NAME(prefix, name) WINDOWS_ENTRANCE_PASTE(prefix, name)
#define WINDOWS_ENTRANCE(name) WINDOWS_ENTRANCE_NAME(IBAPITEST_WINELIB_ENTRANCE_PREFIX, name)

extern "C" {

#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  result WINDOWS_CALL WINDOWS_ENTRANCE(name) parameters {               \
    return Entrance<&::name>::Call arguments;                           \
  }
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message)
#include "interface/EntryPoints.def"
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) \
  result WINDOWS_CALL WINDOWS_ENTRANCE(name) parameters {        \
    return Entrance<&::name>::Call arguments;                    \
  }
#include "interface/OptionalCalls.def"

// Reads the (database handle address, parameter length, parameters) triples of a Windows
// caller's variable arguments into transaction blocks and starts them with the bridge's
// isc_start_multiple, as the bridge's own isc_start_transaction does for a Linux caller; a
// count below 1 reaches it with no blocks and is refused there.
ISC_STATUS WINDOWS_CALL WINDOWS_ENTRANCE(isc_start_transaction)(ISC_STATUS* status,
                                                                isc_tr_handle* handle, short count,
                                                                ...) {
  std::vector<TTransactionBlock> blocks;
  try {
    blocks.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  } catch (const std::exception&) {
    return bridge::ReportOwnFailure(status, {bridge::MessageSubject + " ran out of memory."});
  }
  __builtin_ms_va_list arguments;
  // A short as the last named parameter: see the bridge's own isc_start_transaction. The
  // Windows x64 convention gives every argument a full 8-byte slot, so the triples follow it
  // where every caller put them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  __builtin_ms_va_start(arguments, count);
#pragma GCC diagnostic pop
  for (TTransactionBlock& block : blocks) {
    block.DatabaseHandleAddress = __builtin_va_arg(arguments, isc_db_handle*);
    block.ParameterLength = __builtin_va_arg(arguments, int);
    block.Parameters = __builtin_va_arg(arguments, const char*);
  }
  __builtin_ms_va_end(arguments);
  return ::isc_start_multiple(status, handle, count,
                              blocks.empty() ? nullptr : static_cast<void*>(blocks.data()));
}

}  // extern "C"

// The build reads the export list from the same rows with a pattern (clientlib/CMakeLists.txt);
// a row it missed would have an entrance here and yet not be exported.
#define IBAPI_OPTIONAL_CALL(name, result, parameters, arguments) +1
constexpr int OptionalCallCount = 0
#include "interface/OptionalCalls.def"
    ;
static_assert(OptionalCallCount == IBAPITEST_EXPORTED_OPTIONAL_CALLS,
              "the build's export list lacks a row of OptionalCalls.def");
