// A database's health in the text report and the JSON object, from the health table. Both are
// pure: nothing here fails but an allocation (std::bad_alloc).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/run/HealthInfo.h"

namespace check {

// The text report's health lines, label and value, in the table's order: "not answered" where
// the engine gave no answer, and for the attachments where the count would be the login's own
// only.
std::vector<std::pair<std::string, std::string>> DescribeHealthLines(const HealthFacts& facts);

// The JSON `health` object: every fact of the table by its key, a number (a flag as true or
// false) or null where not known.
nlohmann::ordered_json DescribeHealthJson(const HealthFacts& facts);

}  // namespace check
