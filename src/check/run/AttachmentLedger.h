// The process's count of the attachments the checker opened through the client library: by
// route, the attaches that failed, and those not yet detached; and whether the process may end
// without the library's exit handler. Thread-safe; raises nothing.
#pragma once

#include <cstddef>
#include <string>

namespace check {

struct AttachmentCounts {
  std::size_t Embedded = 0;  // opened in this process by the engine, or a route not certain
  std::size_t Remote = 0;    // opened on a server, by a name whose route is remote
  std::size_t Failed = 0;    // attaches that returned an error: the library may hold their state
  std::size_t Open = 0;      // opened and not yet detached
};

// Notes an attachment opened by `name` through a library that is Firebird's client
// (`firebirdClient`: its version names Firebird, or a bridge names the library behind it).
// The route is read as the library reads it, a single letter before ':' taken as a drive (as
// a bridge maps it): any doubt counts it as embedded.
void NoteAttached(const std::string& name, bool firebirdClient);

// Notes an attach that returned an error.
void NoteFailedAttach();

// Notes that an attachment noted by NoteAttached was detached.
void NoteDetached();

// The counts so far.
AttachmentCounts CountAttachments();

// True when the process may end without the library's exit handler: at least one attachment
// was opened, each on a server, none failed and every one is detached. The handler's work
// (its threads stopped, the engine's files closed) is then nothing a later process needs.
bool MayEndWithoutLibraryExit(const AttachmentCounts& counts);

}  // namespace check
