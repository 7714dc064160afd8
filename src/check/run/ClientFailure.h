// Reads a failed call's status vector: the library's messages, the error codes and the
// SQLSTATE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interface/ClientInterface.h"

namespace check {

// The formatters a library offers; any may be null.
struct Formatters {
  isc_interprete_t Interprete = nullptr;
  fb_interpret_t Interpret = nullptr;
  fb_sqlstate_t SqlState = nullptr;
};

struct FailureDetails {
  std::vector<std::string> Messages;
  std::vector<std::int64_t> Codes;
  std::optional<std::string> SqlState;
};

// The error codes of `status` (the word after each isc_arg_gds tag), in order. Reads at most
// the vector's 20 words and stops at the end tag or at a tag it does not know.
std::vector<std::int64_t> ErrorCodes(const ISC_STATUS* status);

// True when `status` holds an error: an isc_arg_gds tag first with a code other than 0. A
// call that succeeded leaves {1, 0, 0} or nothing at all.
bool HoldsError(const ISC_STATUS* status);

// Every message the library formats for `status`, through fb_interpret when the library has
// it, else through isc_interprete with a 1024-byte buffer; the error codes; and the SQLSTATE
// from fb_sqlstate when present. With neither formatter there are no messages.
FailureDetails DescribeFailure(const Formatters& formatters, const ISC_STATUS* status);

}  // namespace check
