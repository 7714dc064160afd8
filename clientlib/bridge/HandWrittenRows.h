// The rows written by hand: the calls that the plain forward of a row shape does not fit (the
// attach, the transaction start, the message formatters, the calls with no status vector).
#pragma once

#include <cstring>

#include "clientlib/bridge/Attach.h"
#include "clientlib/bridge/ClientStart.h"
#include "clientlib/bridge/Forwarding.h"
#include "clientlib/bridge/OwnStatus.h"
#include "clientlib/bridge/RowShapes.h"
#include "clientlib/bridge/StartMultiple.h"
#include "interface/ClientInterface.h"

namespace bridge {

template <>
struct Forwarder<Row::isc_attach_database> {
  static ISC_STATUS Call(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                         isc_db_handle* handle, short parameterLength,
                         const ISC_SCHAR* parameters) {
    return Attach(status, nameLength, name, handle, parameterLength, parameters);
  }
};

// Formats one message into a buffer of `size` bytes: the bridge's own messages itself, every
// other one with Firebird's size-taking formatter. With no message left, returns 0 and leaves
// the buffer and the cursor as they were. isc_interprete's callers give no size: they get the
// 256 bytes that they may rely on; fb_interpret's give theirs.
inline ISC_LONG InterpretMessage(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** cursor) {
  if (const auto own = InterpretOwnMessage(buffer, size, cursor)) {
    return *own;
  }
  const Client* client = StartedClient();
  if (client == nullptr || buffer == nullptr || cursor == nullptr || *cursor == nullptr) {
    return 0;
  }
  return client->Entries.fb_interpret(buffer, size, cursor);
}

template <>
struct Forwarder<Row::isc_interprete> {
  static ISC_LONG Call(ISC_SCHAR* buffer, const ISC_STATUS** cursor) {
    return InterpretMessage(buffer, static_cast<unsigned int>(CallerMessageBufferSize), cursor);
  }
};

// Memory that the library handed out exists only once the library is loaded.
template <>
struct Forwarder<Row::isc_free> {
  static ISC_LONG Call(ISC_SCHAR* block) {
    const Client* client = StartedClient();
    return client != nullptr ? client->Entries.isc_free(block) : 0;
  }
};

template <>
struct Forwarder<Row::isc_start_multiple> {
  static ISC_STATUS Call(ISC_STATUS* status, isc_tr_handle* handle, short count, void* blocks) {
    return StartMultiple(status, handle, count, blocks);
  }
};

// Option 2 (DSQL_drop) ends the statement; the others keep it.
template <>
struct Forwarder<Row::isc_dsql_free_statement> {
  static ISC_STATUS Call(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short option) {
    constexpr unsigned short Drop = 2;
    CallShape shape{"isc_dsql_free_statement", Statement(statement)};
    if (option == Drop) {
      shape.Ends = Statement(statement);
    }
    return Forward(&ClientEntries::isc_dsql_free_statement, shape, status, statement, option);
  }
};

// The date conversions have no status vector: when the library cannot be loaded they leave
// their output as it was.
template <>
struct Forwarder<Row::isc_decode_date> {
  static void Call(const ISC_QUAD* date, void* time) {
    if (const Client* client = StartClientLibrary(nullptr)) {
      client->Entries.isc_decode_date(date, time);
    }
  }
};

template <>
struct Forwarder<Row::isc_encode_date> {
  static void Call(const void* time, ISC_QUAD* date) {
    if (const Client* client = StartClientLibrary(nullptr)) {
      client->Entries.isc_encode_date(time, date);
    }
  }
};

// Writes the client library's version text; an empty text when the library cannot be loaded
// or lacks the call (the caller gives no size, so nothing longer is written).
template <>
struct Forwarder<Row::isc_get_client_version> {
  static void Call(ISC_SCHAR* buffer) {
    const Client* client = StartClientLibrary(nullptr);
    if (client != nullptr && client->Entries.isc_get_client_version != nullptr) {
      client->Entries.isc_get_client_version(buffer);
    } else if (buffer != nullptr) {
      *buffer = '\0';
    }
  }
};

template <>
struct Forwarder<Row::fb_interpret> {
  static ISC_LONG Call(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** cursor) {
    return InterpretMessage(buffer, size, cursor);
  }
};

// Writes the SQLSTATE of a status vector: five characters and a NUL. The bridge's own
// failures, when the library is not there to say, are "HY000", a general error.
template <>
struct Forwarder<Row::fb_sqlstate> {
  static void Call(ISC_SCHAR* sqlstate, const ISC_STATUS* status) {
    const Client* client = StartedClient();
    if (client != nullptr && client->Entries.fb_sqlstate != nullptr) {
      client->Entries.fb_sqlstate(sqlstate, status);
    } else if (sqlstate != nullptr) {
      std::memcpy(sqlstate, "HY000", 6);
    }
  }
};

}  // namespace bridge
