// The row shapes: where each forwarded call's handles stand among its arguments, checked
// against the row's typed signature, and the plain forward of a row (Forwarder<R>) that its
// shape makes; the hand-written rows are elsewhere.
#pragma once

#include <optional>
#include <tuple>
#include <type_traits>

#include "clientlib/bridge/ClientEntries.h"
#include "clientlib/bridge/Forwarding.h"
#include "clientlib/bridge/RemoteAttachments.h"
#include "interface/ClientInterface.h"

namespace bridge {

// Where a handle stands among a call's arguments, the status vector being argument 0;
// Argument -1 when the call has no handle in that role.
struct HandleAt {
  HandleKind Kind;
  int Argument;
};
constexpr HandleAt None{HandleKind::Database, -1};

// The places of a plain call's handles (see CallShape); InfoLengths: the item-list and buffer
// lengths of an information call, arguments 2 and 4; Bound: the setting that bounds it.
struct RowShape {
  HandleAt On;
  HandleAt Issues;
  HandleAt Ends;
  bool InfoLengths;
  Limit Bound = Limit::Answer;
};

// The shape of every row that is forwarded as it stands; nothing for the rows that are
// written by hand in HandWrittenRows.h (a row with neither is a build error).
constexpr std::optional<RowShape> ShapeOf(Row row) {
  constexpr auto db = HandleKind::Database;
  constexpr auto tr = HandleKind::Transaction;
  constexpr auto st = HandleKind::Statement;
  constexpr auto bl = HandleKind::Blob;
  switch (row) {
    case Row::isc_database_info:
      return RowShape{{db, 1}, None, None, true};
    // A statement's execution and its fetches may run long on a working server.
    case Row::isc_dsql_execute_immediate:
    case Row::isc_dsql_exec_immed2:
      return RowShape{{db, 1}, None, None, false, Limit::Statement};
    case Row::isc_commit_transaction:
    case Row::isc_rollback_transaction:
      return RowShape{{tr, 1}, None, {tr, 1}, false};
    case Row::isc_detach_database:
      return RowShape{{db, 1}, None, {db, 1}, false};
    case Row::isc_dsql_execute:
      return RowShape{{st, 2}, None, None, false, Limit::Statement};
    case Row::isc_dsql_prepare:
      return RowShape{{st, 2}, None, None, false};
    case Row::isc_dsql_allocate_statement:
      return RowShape{{db, 1}, {st, 2}, None, false};
    case Row::isc_dsql_fetch:
      return RowShape{{st, 1}, None, None, false, Limit::Statement};
    case Row::isc_dsql_set_cursor_name:
    case Row::isc_dsql_describe:
    case Row::isc_dsql_describe_bind:
      return RowShape{{st, 1}, None, None, false};
    case Row::isc_dsql_sql_info:
      return RowShape{{st, 1}, None, None, true};
    case Row::isc_open_blob:
    case Row::isc_open_blob2:
      return RowShape{{db, 1}, {bl, 3}, None, false};
    case Row::isc_get_segment:
      return RowShape{{bl, 1}, None, None, false};
    case Row::isc_close_blob:
      return RowShape{{bl, 1}, None, {bl, 1}, false};
    case Row::isc_blob_info:
      return RowShape{{bl, 1}, None, None, true};
    // A cancel is what ends a call past its bound: it is never bounded itself.
    case Row::fb_cancel_operation:
      return RowShape{None, None, None, false};
    default:
      return std::nullopt;
  }
}

// Whether argument `Argument` of row R is a handle of `Kind` (the status vector being argument
// 0); true for -1, no argument. A shape that names another argument, or a handle of another
// kind, fails to compile in Forwarder.
template <Row R, int Argument, HandleKind Kind>
constexpr bool NamesHandle() {
  using Parameters = typename RowEntry<R>::Parameters;
  if constexpr (Argument < 0) {
    return true;
  } else if constexpr (Argument >= static_cast<int>(std::tuple_size_v<Parameters>)) {
    return false;
  } else {
    return std::is_same_v<std::tuple_element_t<Argument, Parameters>, Handle<Kind>*>;
  }
}
static_assert(NamesHandle<Row::isc_dsql_prepare, 2, HandleKind::Statement>() &&
                  !NamesHandle<Row::isc_dsql_prepare, 1, HandleKind::Statement>() &&
                  !NamesHandle<Row::isc_dsql_prepare, 3, HandleKind::Statement>(),
              "the check tells isc_dsql_prepare's statement from its transaction and length");

// The handle argument `At` of row R among `arguments`, as its shape names it.
template <Row R, HandleAt At, typename Tuple>
std::optional<HandleArgument> HandleOf(const Tuple& arguments) {
  static_assert(NamesHandle<R, At.Argument, At.Kind>(),
                "a row's shape names an argument that is no handle of the kind it says");
  if constexpr (At.Argument < 0) {
    return std::nullopt;
  } else {
    return HandleArgument{At.Kind, std::get<At.Argument>(arguments)};
  }
}

// Row R's behaviour: the plain forward of its shape, unless HandWrittenRows.h writes it
// by hand.
template <Row R>
struct Forwarder {
  template <typename... Args>
  static ISC_STATUS Call(ISC_STATUS* status, Args... args) {
    static_assert(ShapeOf(R).has_value(),
                  "a row that is forwarded as it stands needs its shape in ShapeOf");
    constexpr RowShape shape = ShapeOf(R).value();
    const std::tuple<ISC_STATUS*, Args...> all(status, args...);
    const auto on = HandleOf<R, shape.On>(all);
    const auto issues = HandleOf<R, shape.Issues>(all);
    const auto ends = HandleOf<R, shape.Ends>(all);
    if constexpr (shape.InfoLengths) {
      return Forward(
          RowEntry<R>::Member,
          CallShape{RowEntry<R>::Name,
                    on,
                    issues,
                    ends,
                    {{"item-list length", std::get<2>(all)}, {"buffer length", std::get<4>(all)}},
                    shape.Bound},
          status, args...);
    } else {
      return Forward(RowEntry<R>::Member,
                     CallShape{RowEntry<R>::Name, on, issues, ends, {}, shape.Bound}, status,
                     args...);
    }
  }
};

}  // namespace bridge
