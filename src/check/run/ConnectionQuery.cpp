// The connection query: one isc_dsql_exec_immed2 where the library has it, else a statement
// prepared, executed, fetched and freed.
#include "check/run/ConnectionQuery.h"

#include <algorithm>
#include <cstring>

#include "ibprocs/ibprocs.h"
#include "interface/SqlDescriptor.h"

namespace check {

namespace {

// The login method of this attachment, and its character set's name.
constexpr const char* ConnectionQuery =
    "SELECT a.MON$AUTH_METHOD, (SELECT c.RDB$CHARACTER_SET_NAME FROM RDB$CHARACTER_SETS c "
    "WHERE c.RDB$CHARACTER_SET_ID = a.MON$CHARACTER_SET_ID) FROM MON$ATTACHMENTS a "
    "WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION";

// A column's text from a fetched row, or nothing for a null one.
std::optional<std::string> ColumnText(const SqlVariable& column) {
  if (column.SqlIndicator != nullptr && *column.SqlIndicator < 0) {
    return std::nullopt;
  }
  short length = 0;
  std::memcpy(&length, column.SqlData, sizeof length);
  length = std::clamp<short>(length, 0, column.SqlLength);
  std::string text(column.SqlData + sizeof length, static_cast<std::size_t>(length));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The room for each of the query's two text columns, in bytes: more than a login method's or
// a character set's name takes.
constexpr short ColumnRoom = 252;

// The query's row: two nullable VARCHAR columns of ColumnRoom bytes, character set NONE (which
// takes any text), each value and indicator in `row`.
struct QueryRow {
  SqlDescriptor<2> Columns = {};
  char Data[2][ColumnRoom + 2] = {};
  short Indicators[2] = {};

  QueryRow() {
    Columns.Version = SqlDescriptorVersion1;
    Columns.SqlN = 2;
    Columns.SqlD = 2;
    for (std::size_t i = 0; i < 2; ++i) {
      Bind(i);
    }
  }
  QueryRow(const QueryRow&) = delete;
  QueryRow& operator=(const QueryRow&) = delete;

  void Bind(std::size_t i) {
    SqlVariable& column = Columns.SqlVar[i];
    column.SqlType = SqlVarying + 1;
    column.SqlSubtype = 0;
    column.SqlScale = 0;
    column.SqlLength = ColumnRoom;
    column.SqlData = Data[i];
    column.SqlIndicator = &Indicators[i];
  }

  ConnectionAnswer Answer() const {
    return {ColumnText(Columns.SqlVar[0]), ColumnText(Columns.SqlVar[1])};
  }
};

// ConnectionQuery prepared, executed and fetched with the statement calls, the statement
// freed: for a library without isc_dsql_exec_immed2.
ConnectionAnswer QueryWithStatement(isc_db_handle* database, isc_tr_handle* transaction,
                                    const WatchedCall& watched) {
  isc_stmt_handle statement = 0;
  QueryRow row;
  const std::string text = ConnectionQuery;
  bool ok = watched("isc_dsql_allocate_statement", [&](ISC_STATUS* status) {
    return ibprocs::isc_dsql_allocate_statement(status, database, &statement);
  });
  ok = ok && watched("isc_dsql_prepare", [&](ISC_STATUS* status) {
         return ibprocs::isc_dsql_prepare(status, transaction, &statement,
                                          static_cast<unsigned short>(text.size()), text.c_str(), 3,
                                          row.Columns.Pass());
       });
  ok = ok && row.Columns.SqlD == 2;
  if (ok) {
    // The prepare wrote each column's own type; each is read as the row says.
    row.Bind(0);
    row.Bind(1);
  }
  ok = ok && watched("isc_dsql_execute", [&](ISC_STATUS* status) {
         return ibprocs::isc_dsql_execute(status, transaction, &statement, 3, nullptr);
       });
  ok = ok && watched("isc_dsql_fetch", [&](ISC_STATUS* status) {
         return ibprocs::isc_dsql_fetch(status, &statement, 3, row.Columns.Pass());
       });
  ConnectionAnswer answer;
  if (ok) {
    answer = row.Answer();
  }
  if (statement != 0) {
    watched("isc_dsql_free_statement", [&](ISC_STATUS* status) {
      return ibprocs::isc_dsql_free_statement(status, &statement, DsqlDrop);
    });
  }
  return answer;
}

}  // namespace

ConnectionAnswer QueryConnection(isc_db_handle* database, isc_tr_handle* transaction,
                                 isc_dsql_exec_immed2_t execImmed2, const WatchedCall& watched) {
  if (execImmed2 == nullptr) {
    return QueryWithStatement(database, transaction, watched);
  }
  QueryRow row;
  const std::string text = ConnectionQuery;
  if (!watched("isc_dsql_exec_immed2", [&](ISC_STATUS* status) {
        return execImmed2(status, database, transaction, static_cast<unsigned short>(text.size()),
                          text.c_str(), 3, nullptr, row.Columns.Pass());
      })) {
    return {};
  }
  return row.Answer();
}

}  // namespace check
