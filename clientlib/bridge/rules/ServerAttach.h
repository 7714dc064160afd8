// What a call to a server needs from the rules: the server that a database name is opened by,
// and the connect timeout added to an attach's parameter buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// The server that a database name is opened by: the text before its first ":" ("dbhost",
// "dbhost/3051", "[::1]"), or the host of a "protocol://host/..." name. Empty for a name that
// the engine opens in the caller's own process.
std::string ServerOfName(std::string_view name);

// The parameter buffer `parameters` with a connect timeout of `seconds` added: a new version-1
// buffer when it is empty. Nothing when it already holds one, or when it is not a version-1
// buffer the bridge can read to its end (the library judges it as it stands).
std::optional<std::string> WithConnectTimeout(std::string_view parameters, unsigned seconds);

}  // namespace bridge
