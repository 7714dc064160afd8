// The connection state: the handles and the transaction block that outlive one command.
#pragma once

#include "interface/ClientInterface.h"

namespace dbroutines {

// Handle of the latest successful attachment; 0 until then.
extern isc_db_handle DatabaseHandle;
// Handle of the latest started transaction; 0 until then. Nothing reads it back.
extern isc_tr_handle TransactionHandle;
// The one transaction block, filled anew before every start.
extern TTransactionBlock TransactionBlock;

}  // namespace dbroutines
