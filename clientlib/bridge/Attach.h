// The attach: isc_attach_database with the drive mapping, the refusal of link loops, and an
// attach to a server bounded in time on a helper thread.
#pragma once

#include "interface/ClientInterface.h"

namespace bridge {

// Opens the attachment, admitted as every forwarded call is (Admit): maps a drive-letter name,
// refuses a local name that leads through a loop of links (on which the engine recurses until
// the process dies), bounds an attach to a server in time (AwaitAttach) and notes the handle
// of an attachment to a server as every forwarded call notes the handles it issues
// (NoteHandles).
ISC_STATUS Attach(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                  isc_db_handle* handle, short parameterLength, const ISC_SCHAR* parameters);

}  // namespace bridge
