// Status-vector reading through the library's own formatters.
#include "check/ClientFailure.h"

#include <cstring>

namespace check {

namespace {

// The tags of a status vector's arguments that this reader knows, and how many words follow.
constexpr ISC_STATUS ArgEnd = 0;
constexpr ISC_STATUS ArgGds = 1;
constexpr ISC_STATUS ArgCString = 3;       // a length and a pointer
constexpr ISC_STATUS LastOneWordTag = 19;  // isc_arg_sql_state; 2 and 4 to 18 take one word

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
    if (tag == ArgEnd) {
      break;
    }
    const int width = tag == ArgCString ? 2 : 1;
    if (tag < 0 || tag > LastOneWordTag || at + width >= StatusVectorLength) {
      break;
    }
    if (tag == ArgGds) {
      codes.push_back(static_cast<std::int64_t>(status[at + 1]));
    }
    at += 1 + width;
  }
  return codes;
}

bool HoldsError(const ISC_STATUS* status) { return status[0] == ArgGds && status[1] != 0; }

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
