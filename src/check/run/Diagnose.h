// The run's diagnosis stage: after a failed load, resolve or attach it gathers facts from the
// client side, plans the attaches to make again with other client settings (the run makes
// them and hands back their outcomes), and names causes; after a passing attach it describes
// the connection and warns of a weak one. It makes no client call and never calls back into
// the run. What it returns adds to a report and leaves the steps' results as they were; the
// one exception is the run's: a retry whose call hangs past its limit and the grace is the
// run's watchdog overrun, which marks the attach step as past the timeout and ends the run
// with TimeoutStatus. The network probe and the file's examination are given only what is left
// of the timeout; the retries' own calls may run past it by the grace.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/NetworkPath.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/run/ConnectionQuery.h"
#include "check/run/Report.h"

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

// A failed attach's diagnosis between its facts and its causes: what the facts were, and the
// attaches to make again, which the run makes itself (RetryAttempts) and hands back as plain
// outcomes to NameFailedAttachCauses. The stage never calls back into the run.
struct PendingAttachDiagnosis {
  DiagnosisResult Result;  // the client's settings and FirebirdAnswered so far
  diagnosis::DiagnosisFacts Facts;
  diagnosis::RetrySettings Settings;
  std::vector<diagnosis::RetryAttempt> Attempts;  // in order; none when none are to be made
  std::chrono::steady_clock::time_point Started;
  std::chrono::steady_clock::time_point Deadline;  // the end of `timeoutSeconds`
  int Port = 0;  // the server's port: the name's, or its service's where this machine knows it
};

// After a failed (or timed-out) attach: the connection name, the client's settings, the network
// path when a remote attach failed on the network (one of client_codes::NoServerAnswered, or a
// timeout), the database file where this machine holds it, and the retries that PlanRetries
// gives (none when `noRetry`, and none after a timed-out attach). The network probe gets only
// what is left of `timeoutSeconds` from the call. `report` is the run's report as the attach
// left it. Raises nothing but std::bad_alloc.
PendingAttachDiagnosis GatherFailedAttach(const Report& report, int timeoutSeconds, bool noRetry);

// The seconds that the next of `pending.Attempts` may take to connect, given the outcomes of
// those already made (`made`, in order): what is left of the timeout, in whole seconds.
// Nothing when no further retry is to be made: every attempt was made, the last outcome ends
// the retries (diagnosis::EndsRetries), or less than a second is left. A retry's call that the
// server holds past its connect is bounded by the run's watch alone (see the file's head), so
// the stage can still run past the timeout.
std::optional<int> NextRetrySeconds(const PendingAttachDiagnosis& pending,
                                    const std::vector<diagnosis::RetryOutcome>& made);

// The network probe to make beside the attach of `report`'s name while it runs, bounded by
// `deadline`: for a remote name whose port is known here (a number, or a service that this
// machine's list holds); nothing for a local name or a port not known.
std::optional<diagnosis::NetworkPathInput> AttachProbeInput(
    const Report& report, std::chrono::steady_clock::time_point deadline);

// The network's causes from `network`, a probe made beside an attach that had not returned when
// the run ran out of time, with the client's settings. Makes no call.
DiagnosisResult DiagnoseUnfinishedAttach(const Report& report,
                                         const diagnosis::NetworkPathResult& network);

// The causes of the failed attach, from `pending`'s facts and the outcomes of the retries made
// (`made`: one per attempt, in the order of `pending.Attempts`, as many as were made), with the
// retries and the stage's time since GatherFailedAttach. Raises nothing but std::bad_alloc.
DiagnosisResult NameFailedAttachCauses(PendingAttachDiagnosis pending,
                                       const std::vector<diagnosis::RetryOutcome>& made);

// After a passing attach (and the info and transaction steps): the connection's route, host and
// port, protocol and flags (from the info step's items 103 and 132), its character set (the
// query's name, else item 101's number) and the login method of `answer`, with the client's
// settings and the warnings of an unencrypted remote connection, a Legacy_Auth login and
// credentials from the environment. Makes no client call.
DiagnosisResult DescribeConnection(const Report& report, const ConnectionAnswer& answer);

// "Causes the diagnosis names: no_listener (nothing listens ...), ...", from the catalogue.
std::string CauseListSentence();

}  // namespace check
