// Status-vector reading through the library's own formatters.
#include "check/run/ClientFailure.h"

#include <cstring>

namespace check {

namespace {

// The formatters write one message per call into a buffer of this size.
constexpr std::size_t MessageBufferSize = 1024;

// A vector of 20 words cannot yield more messages than it has words.
constexpr int MaxMessages = StatusVectorLength;

}  // namespace

std::vector<std::int64_t> ErrorCodes(const ISC_STATUS* status) {
  std::vector<std::int64_t> codes;
  int at = 0;
  while (at < StatusVectorLength) {
    const ISC_STATUS tag = status[at];
    if (tag == isc_arg_end) {
      break;
    }
    const int width = tag == isc_arg_cstring ? 2 : 1;
    if (tag < 0 || tag > isc_arg_sql_state || at + width >= StatusVectorLength) {
      break;
    }
    if (tag == isc_arg_gds) {
      codes.push_back(static_cast<std::int64_t>(status[at + 1]));
    }
    at += 1 + width;
  }
  return codes;
}

bool HoldsError(const ISC_STATUS* status) { return status[0] == isc_arg_gds && status[1] != 0; }

FailureDetails DescribeFailure(const Formatters& formatters, const ISC_STATUS* status) {
  FailureDetails details;
  details.Codes = ErrorCodes(status);
  const ISC_STATUS* cursor = status;
  for (int count = 0; count < MaxMessages; ++count) {
    char buffer[MessageBufferSize] = {};
    ISC_LONG length = 0;
    if (formatters.Interpret != nullptr) {
      length = formatters.Interpret(buffer, sizeof buffer, &cursor);
    } else if (formatters.Interprete != nullptr) {
      length = formatters.Interprete(buffer, &cursor);
    }
    // A result of 0 means no message is left; the buffer is then not written.
    if (length <= 0) {
      break;
    }
    details.Messages.emplace_back(buffer, strnlen(buffer, sizeof buffer));
  }
  if (formatters.SqlState != nullptr) {
    char state[6] = {};
    formatters.SqlState(state, status);
    const std::size_t length = strnlen(state, sizeof state);
    if (length > 0) {
      details.SqlState = std::string(state, length);
    }
  }
  return details;
}

}  // namespace check
