// The run's diagnosis stage: after a failed load, resolve or attach it gathers facts from the
// client side, asks again with other client settings, and names causes; after a passing
// attach it describes the connection and warns of a weak one. It adds to a report and leaves
// the steps' results as they were, with one exception that the run's watchdog makes: a retry
// whose call hangs past its limit and the grace is that watchdog's overrun, which marks the
// attach step as past the timeout and ends the run with TimeoutStatus.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/diagnosis/NetworkPath.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/run/CheckReport.h"
#include "interface/ClientInterface.h"

namespace check {

// What the diagnosis adds to a report.
struct DiagnosisResult {
  std::vector<Finding> Diagnosis;
  std::optional<ConnectionFacts> Connection;
  std::optional<ClientSettingsFacts> ClientSettings;
  std::vector<RetryResult> Retries;
  std::int64_t Milliseconds = 0;
  std::optional<bool> FirebirdAnswered;  // see Report::FirebirdAnswered
};

// Puts `result` into `report`; a verdict on the library goes before its missing names.
void ApplyDiagnosis(Report& report, DiagnosisResult result);

// After a failed load or resolve: the verdict on a library that resolves few or none of the
// interface's names. Empty when there is none to give.
DiagnosisResult DiagnoseLibrary(const Report& report);

// Makes one attach again with `config` as its configuration item and at most `seconds` to
// connect, detaching at once from what it opens. Expected to raise nothing.
using RetryAttach = std::function<diagnosis::RetryOutcome(const std::string& config, int seconds)>;

// After a failed (or timed-out) attach: the connection name, the client's settings, the network
// path when a remote attach failed on the network (one of client_codes::NoServerAnswered, or a
// timeout), the database file where this machine holds it, and the retries that PlanRetries
// gives (none when `noRetry`). The network probe and each retry's connect get only what is
// left of `timeoutSeconds` from the call, and no retry starts with less than a second left;
// a retry's call that the server holds past its connect is bounded by `retry`'s watch alone
// (see the file's head), so the stage can run past `timeoutSeconds`. `report` is the run's
// report as the attach left it. Raises nothing but std::bad_alloc.
DiagnosisResult DiagnoseFailedAttach(const Report& report, int timeoutSeconds, bool noRetry,
                                     const RetryAttach& retry);

// The network probe to make beside the attach of `report`'s name while it runs, bounded by
// `deadline`: for a remote name whose port is known here (a number, or a service that this
// machine's list holds); nothing for a local name or a port not known.
std::optional<diagnosis::NetworkPathInput> AttachProbeInput(
    const Report& report, std::chrono::steady_clock::time_point deadline);

// The network's causes from `network`, a probe made beside an attach that had not returned when
// the run ran out of time, with the client's settings. Makes no call.
DiagnosisResult DiagnoseUnfinishedAttach(const Report& report,
                                         const diagnosis::NetworkPathResult& network);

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

// After a passing attach (and the info and transaction steps): the connection's route, host and
// port, protocol and flags (from the info step's items 103 and 132), its character set (the
// query's name, else item 101's number) and the login method of `answer`, with the client's
// settings and the warnings of an unencrypted remote connection, a Legacy_Auth login and
// credentials from the environment. Makes no client call.
DiagnosisResult DescribeConnection(const Report& report, const ConnectionAnswer& answer);

// "Causes the diagnosis names: no_listener (nothing listens ...), ...", from the catalogue.
std::string CauseListSentence();

}  // namespace check
