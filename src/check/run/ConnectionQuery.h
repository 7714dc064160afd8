// The connection query of the transaction step: this attachment's login method and character
// set, read in the step's own transaction for the description of a passing attach.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "interface/ClientInterface.h"

namespace check {

// Makes one client call watched as the run watches a step's calls, outside any step; true
// when it passed. Expected to raise nothing.
using WatchedCall =
    std::function<bool(const char* name, const std::function<ISC_STATUS(ISC_STATUS*)>& call)>;

// What the connection query read: this attachment's login method and its character set's
// name; nothing where a call failed or the column was null.
struct ConnectionAnswer {
  std::optional<std::string> AuthMethod;
  std::optional<std::string> Charset;
};

// Reads MON$AUTH_METHOD of this attachment and its character set's name in `transaction`, open
// on `database`, and leaves the transaction open. With `execImmed2` (the library's
// isc_dsql_exec_immed2, where it has one) that is one call, and through a server one exchange;
// without, the statement is prepared, executed, fetched and freed. A call that fails leaves
// the answer unknown.
ConnectionAnswer QueryConnection(isc_db_handle* database, isc_tr_handle* transaction,
                                 isc_dsql_exec_immed2_t execImmed2, const WatchedCall& watched);

}  // namespace check
