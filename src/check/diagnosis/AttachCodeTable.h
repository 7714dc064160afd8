// Every code an attach can end with, each with the cause the diagnosis names for it, or with
// what to look at on the server where nothing on this side can be the cause.
// Constant data and look-ups: a code not in the table gives nothing; nothing raises.
#pragma once

#include <span>

#include "interface/ClientCodes.h"

namespace check::diagnosis {

struct AttachCodeRow {
  client_codes::Code Code;
  const char* Name;   // Firebird's name for it
  const char* Words;  // words of the library's message for it, for the test to check
  // The catalogue key of the cause named for it (the first of several the facts decide
  // between), or null: no cause from this side.
  const char* Cause;
  const char* Server;  // with no cause: what to look at on the server
};

// One row for each code of client_codes::AttachPathCodes, in that order.
std::span<const AttachCodeRow> AttachCodeTable();

}  // namespace check::diagnosis
