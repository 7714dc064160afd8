// A file of one Firebird version's on-disk structure refused by another version's engine: the
// engine's own words on it, and the facts a cause gives of the crossing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/diagnosis/Causes.h"

namespace check::diagnosis {

// The structure found and the one the engine opens, from the engine's words "... found 13.0,
// support 12.2" among `messages`; nothing when no message says so.
std::optional<std::pair<std::string, std::string>> ReadStructureWords(
    const std::vector<std::string>& messages);

// The structure of the file ("ods") and the version that wrote it ("written_by"), from the
// engine's words or the file's header; the engine's version ("opened_by", "engine_opens"),
// from its words or, for an embedded attach, the loaded library's release; and the way across
// ("way_across"). Each fact that cannot be told is left out; empty when the structure is not
// known.
std::map<std::string, std::string> DescribeStructureCrossing(const DiagnosisFacts& facts);

}  // namespace check::diagnosis
