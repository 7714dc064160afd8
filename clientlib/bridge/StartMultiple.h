// isc_start_multiple: a transaction on the databases of a block of transaction blocks.
#pragma once

#include "interface/ClientInterface.h"

namespace bridge {

// Starts a transaction on the blocks' databases; it is noted as remote, and bounded, when its
// first database on a server is.
ISC_STATUS StartMultiple(ISC_STATUS* status, isc_tr_handle* handle, short count, void* blocks);

}  // namespace bridge
