// The connection query of the transaction step: this attachment's login method and character
// set, read in the step's own transaction for the description of a passing attach, and the
// database's shutdown mode and backup state from MON$DATABASE where the header page gave none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "check/run/HealthInfo.h"
#include "interface/ClientInterface.h"

namespace check {

// Makes one client call watched as the run watches a step's calls, outside any step; true
// when it passed. Expected to raise nothing.
using WatchedCall =
    std::function<bool(const char* name, const std::function<ISC_STATUS(ISC_STATUS*)>& call)>;

// What the query is asked to read: the connection's facts (MON$ATTACHMENTS), the database's
// states (MON$DATABASE), or both in the one statement.
struct ConnectionAsk {
  bool Connection = true;
  bool States = false;

  bool Any() const { return Connection || States; }
};

// What the connection query read: this attachment's login method and its character set's
// name, the database's shutdown mode and backup state (the codes of check::ShutdownMode and
// check::BackupState); nothing where a call failed, the column was null or it was not asked.
struct ConnectionAnswer {
  std::optional<std::string> AuthMethod;
  std::optional<std::string> Charset;
  std::optional<std::int64_t> ShutdownMode;
  std::optional<std::int64_t> BackupState;
};

// Whether `health` lacks both states, as when the login may not read the header page: then
// MON$DATABASE, which any attached user may read for its own database, is asked for them.
bool NeedsDatabaseStates(const HealthFacts& health);

// Puts the states that `answer` read into `health`; leaves each of them unchanged where the
// answer has none.
void KeepDatabaseStates(const ConnectionAnswer& answer, HealthFacts& health);

// Reads what `ask` names in `transaction`, open on `database`, in one statement, and leaves the
// transaction open. With `execImmed2` (the library's isc_dsql_exec_immed2, where it has one)
// that is one call, and through a server one exchange; without, the statement is prepared,
// executed, fetched and freed. A call that fails leaves the answer unknown; an `ask` of
// nothing makes no call.
ConnectionAnswer QueryConnection(isc_db_handle* database, isc_tr_handle* transaction,
                                 isc_dsql_exec_immed2_t execImmed2, const WatchedCall& watched,
                                 ConnectionAsk ask = {});

}  // namespace check
