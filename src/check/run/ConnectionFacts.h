// What a passing attach's connection is (route, host, protocol, encryption, compression, the
// 4.0 items, login method, character set), read from the report's information items and the
// connection query's answer.
#pragma once

#include "check/diagnosis/ConnectionName.h"
#include "check/run/ConnectionQuery.h"
#include "check/run/Report.h"

namespace check {

// The connection's facts for `report`, whose database name reads as `name`, and `answer`. Pure:
// an item the engine did not answer leaves its fact unknown, and nothing fails but an
// allocation (std::bad_alloc).
ConnectionFacts ReadConnectionFacts(const Report& report,
                                    const diagnosis::ConnectionNameReading& name,
                                    const ConnectionAnswer& answer);

}  // namespace check
