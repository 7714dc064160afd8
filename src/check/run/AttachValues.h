// The values the attach sends: the limits of the database name, the user name and the password,
// and the parameter buffer that carries them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace check {

// The longest user name sent: Firebird's engine allows 31 bytes, and a Firebird 3 server
// aborts on a longer one.
inline constexpr std::size_t MaxUserNameBytes = 31;
// The longest database name: isc_attach_database takes its length as a 16-bit signed count.
inline constexpr std::size_t MaxDatabaseNameBytes = 32767;
// The longest password: its item in the parameter buffer has a one-byte length.
inline constexpr std::size_t MaxPasswordBytes = 255;

// Why a user name of `bytes` bytes is not sent; empty when it may be.
std::string UserNameRefusal(std::size_t bytes);

// Why the attach's values are not sent (the first of the database name, the user name and the
// password beyond its limit above); empty when they may be.
std::string AttachValuesRefusal(const std::string& database, const std::string& user,
                                const std::optional<std::string>& password);

// The parameter buffer of the attach: the window's user name and password items (the
// password item left out when there is none), then the connect timeout of `timeoutSeconds`.
// Raises std::length_error when the user name or the password is longer than 255 bytes.
std::string AttachParameters(const std::string& user, const std::optional<std::string>& password,
                             int timeoutSeconds);

// The same buffer with a configuration item (isc_dpb_config) of `config` ("WireCrypt=Enabled")
// after it, which overrides the client's firebird.conf for that attach alone. Raises
// std::length_error as AttachParameters does, and for a `config` longer than 255 bytes.
std::string AttachParametersWithConfig(const std::string& user,
                                       const std::optional<std::string>& password,
                                       int timeoutSeconds, const std::string& config);

}  // namespace check
