// The connection query: one isc_dsql_exec_immed2 where the library has it, else a statement
// prepared, executed, fetched and freed.
#include "check/run/ConnectionQuery.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "check/run/DatabaseStates.h"
#include "ibprocs/ibprocs.h"
#include "interface/SqlDescriptor.h"

namespace check {

namespace {

// The login method of this attachment, and its character set's name; with the states, the
// database's one MON$DATABASE row beside it. The monitoring snapshot that the first MON$ table
// of a transaction takes holds every MON$ table, so the second table costs no exchange more.
constexpr const char* ConnectionColumns =
    "SELECT a.MON$AUTH_METHOD, (SELECT c.RDB$CHARACTER_SET_NAME FROM RDB$CHARACTER_SETS c "
    "WHERE c.RDB$CHARACTER_SET_ID = a.MON$CHARACTER_SET_ID)";
constexpr const char* ConnectionFrom =
    " FROM MON$ATTACHMENTS a WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION";
constexpr const char* StatesColumns = "d.MON$SHUTDOWN_MODE, d.MON$BACKUP_STATE";
constexpr const char* StatesFrom = " FROM MON$DATABASE d";

std::string QueryText(ConnectionAsk ask) {
  if (!ask.States) {
    return std::string(ConnectionColumns) + ConnectionFrom;
  }
  if (!ask.Connection) {
    return std::string("SELECT ") + StatesColumns + StatesFrom;
  }
  return std::string(ConnectionColumns) + ", " + StatesColumns +
         " FROM MON$ATTACHMENTS a CROSS JOIN MON$DATABASE d WHERE a.MON$ATTACHMENT_ID = "
         "CURRENT_CONNECTION";
}

// The room for each text column, in bytes: more than a login method's or a character set's
// name takes.
constexpr short ColumnRoom = 252;
constexpr std::size_t MostColumns = 4;

// What a column holds: a nullable VARCHAR of ColumnRoom bytes, character set NONE (which takes
// any text), or a nullable SMALLINT.
enum class ColumnKind { Text, Number };

// The query's row: its columns' values and indicators, bound as `ask` names them (the text
// columns first, then the states).
struct QueryRow {
  SqlDescriptor<MostColumns> Columns = {};
  char Data[MostColumns][ColumnRoom + 2] = {};
  short Indicators[MostColumns] = {};
  std::array<ColumnKind, MostColumns> Kinds{};
  std::size_t Count = 0;
  ConnectionAsk Ask;

  explicit QueryRow(ConnectionAsk ask) : Ask(ask) {
    if (ask.Connection) {
      Kinds[Count++] = ColumnKind::Text;
      Kinds[Count++] = ColumnKind::Text;
    }
    if (ask.States) {
      Kinds[Count++] = ColumnKind::Number;
      Kinds[Count++] = ColumnKind::Number;
    }
    Columns.Version = SqlDescriptorVersion1;
    Columns.SqlN = static_cast<short>(Count);
    Columns.SqlD = static_cast<short>(Count);
    BindAll();
  }
  QueryRow(const QueryRow&) = delete;
  QueryRow& operator=(const QueryRow&) = delete;

  void BindAll() {
    for (std::size_t i = 0; i < Count; ++i) {
      SqlVariable& column = Columns.SqlVar[i];
      const bool text = Kinds[i] == ColumnKind::Text;
      column.SqlType = static_cast<short>((text ? SqlVarying : SqlShort) + 1);
      column.SqlSubtype = 0;
      column.SqlScale = 0;
      column.SqlLength = text ? ColumnRoom : static_cast<short>(sizeof(short));
      column.SqlData = Data[i];
      column.SqlIndicator = &Indicators[i];
    }
  }

  bool IsNull(std::size_t i) const { return Indicators[i] < 0; }

  // A text column's value, or nothing for a null one.
  std::optional<std::string> Text(std::size_t i) const {
    if (IsNull(i)) {
      return std::nullopt;
    }
    short length = 0;
    std::memcpy(&length, Data[i], sizeof length);
    length = std::clamp<short>(length, 0, ColumnRoom);
    std::string text(Data[i] + sizeof length, static_cast<std::size_t>(length));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  std::optional<std::int64_t> Number(std::size_t i) const {
    if (IsNull(i)) {
      return std::nullopt;
    }
    short value = 0;
    std::memcpy(&value, Data[i], sizeof value);
    return value;
  }

  ConnectionAnswer Answer() const {
    ConnectionAnswer answer;
    std::size_t at = 0;
    if (Ask.Connection) {
      answer.AuthMethod = Text(at++);
      answer.Charset = Text(at++);
    }
    if (Ask.States) {
      answer.ShutdownMode = Number(at++);
      answer.BackupState = Number(at++);
    }
    return answer;
  }
};

// The query prepared, executed and fetched with the statement calls, the statement freed: for
// a library without isc_dsql_exec_immed2.
ConnectionAnswer QueryWithStatement(isc_db_handle* database, isc_tr_handle* transaction,
                                    const WatchedCall& watched, ConnectionAsk ask) {
  isc_stmt_handle statement = 0;
  QueryRow row(ask);
  const std::string text = QueryText(ask);
  bool ok = watched("isc_dsql_allocate_statement", [&](ISC_STATUS* status) {
    return ibprocs::isc_dsql_allocate_statement(status, database, &statement);
  });
  ok = ok && watched("isc_dsql_prepare", [&](ISC_STATUS* status) {
         return ibprocs::isc_dsql_prepare(status, transaction, &statement,
                                          static_cast<unsigned short>(text.size()), text.c_str(), 3,
                                          row.Columns.Pass());
       });
  ok = ok && row.Columns.SqlD == static_cast<short>(row.Count);
  if (ok) {
    // The prepare wrote each column's own type; each is read as the row says.
    row.BindAll();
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

// A state's code as the health table names them (0 to `last`); another value is not known.
template <typename State>
std::optional<std::int64_t> KnownCode(const std::optional<std::int64_t>& code, State last) {
  if (code && *code >= 0 && *code <= static_cast<std::int64_t>(last)) {
    return code;
  }
  return std::nullopt;
}

}  // namespace

bool NeedsDatabaseStates(const HealthFacts& health) {
  return !health.ShutdownMode && !health.BackupState;
}

void KeepDatabaseStates(const ConnectionAnswer& answer, HealthFacts& health) {
  // MON$DATABASE's codes are those of ShutdownMode and BackupState (measured on 3.0.11: gfix
  // -shut multi gives 1, single 2; nbackup -L a backup state of 1).
  if (const auto shutdown = KnownCode(answer.ShutdownMode, ShutdownMode::Full)) {
    health.ShutdownMode = shutdown;
  }
  if (const auto backup = KnownCode(answer.BackupState, BackupState::Merge)) {
    health.BackupState = backup;
  }
}

ConnectionAnswer QueryConnection(isc_db_handle* database, isc_tr_handle* transaction,
                                 isc_dsql_exec_immed2_t execImmed2, const WatchedCall& watched,
                                 ConnectionAsk ask) {
  if (!ask.Any()) {
    return {};
  }
  if (execImmed2 == nullptr) {
    return QueryWithStatement(database, transaction, watched, ask);
  }
  QueryRow row(ask);
  const std::string text = QueryText(ask);
  if (!watched("isc_dsql_exec_immed2", [&](ISC_STATUS* status) {
        return execImmed2(status, database, transaction, static_cast<unsigned short>(text.size()),
                          text.c_str(), 3, nullptr, row.Columns.Pass());
      })) {
    return {};
  }
  return row.Answer();
}

}  // namespace check
