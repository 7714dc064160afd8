// Starts a transaction on several databases, bounded by its first database on a server.
#include "clientlib/bridge/StartMultiple.h"

#include <string>

#include "clientlib/bridge/Forwarding.h"

namespace bridge {

ISC_STATUS StartMultiple(ISC_STATUS* status, isc_tr_handle* handle, short count, void* blocks) {
  const auto* block = static_cast<const TTransactionBlock*>(blocks);
  const isc_db_handle* remoteDatabase = nullptr;
  for (short at = 0; block != nullptr && at < count; ++at) {
    const std::string refusal = NegativeLengthRefusal(
        "isc_start_multiple", {{"transaction parameter length", block[at].ParameterLength}});
    if (!refusal.empty()) {
      return ReportOwnFailure(status, {MessageSubject + " refused a call:", refusal});
    }
    if (remoteDatabase == nullptr && AttachmentOf(Database(block[at].DatabaseHandleAddress))) {
      remoteDatabase = block[at].DatabaseHandleAddress;
    }
  }
  CallShape shape{"isc_start_multiple", std::nullopt, Transaction(handle)};
  if (remoteDatabase != nullptr) {
    shape.On = Database(remoteDatabase);
  }
  return Forward(&ClientEntries::isc_start_multiple, shape, status, handle, count, blocks);
}

}  // namespace bridge
