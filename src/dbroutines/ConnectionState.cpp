// The connection state, all 0 at start and kept for the life of the process.
#include "dbroutines/ConnectionState.h"

namespace dbroutines {

isc_db_handle DatabaseHandle = 0;
isc_tr_handle TransactionHandle = 0;
TTransactionBlock TransactionBlock = {};

}  // namespace dbroutines
