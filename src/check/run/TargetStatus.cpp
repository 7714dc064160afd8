// The --alive rule: which failed attaches still show a server that answered as Firebird.
#include "check/run/TargetStatus.h"

#include <algorithm>

#include "check/run/ExitStatus.h"
#include "interface/ClientCodes.h"

namespace check {

int TargetStatus(const Report& report, bool alive) {
  const int status = ExitStatus(report);
  if (!alive || report.Signal != 0) {
    return status;
  }
  const StepResult& attach = report.At(Step::Attach);
  if (attach.Status == StepStatus::Ok) {
    return PassedStatus;
  }
  if (attach.Status != StepStatus::Failed || attach.Codes.empty()) {
    return status;
  }
  // The library rejects any answer that is not Firebird's with isc_connect_reject, as it does a
  // server's op_reject: only the diagnosis's own probe tells them apart.
  if (report.FirebirdAnswered == false) {
    return status;
  }
  const bool rejected = std::find(attach.Codes.begin(), attach.Codes.end(),
                                  client_codes::isc_connect_reject) != attach.Codes.end();
  if (rejected) {
    return report.FirebirdAnswered == true ? PassedStatus : status;
  }
  const bool noAnswer =
      std::any_of(attach.Codes.begin(), attach.Codes.end(), client_codes::IsNoServerAnswered);
  return noAnswer ? status : PassedStatus;
}

}  // namespace check
