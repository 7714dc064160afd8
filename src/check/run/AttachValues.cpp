// The attach's values: their limits, and the parameter buffer that carries them.
#include "check/run/AttachValues.h"

#include <cstdint>

#include "interface/ClientInterface.h"
#include "interface/ParameterBuffer.h"

namespace check {

std::string UserNameRefusal(std::size_t bytes) {
  if (bytes <= MaxUserNameBytes) {
    return {};
  }
  return "The user name is " + std::to_string(bytes) + " bytes long, but at most " +
         std::to_string(MaxUserNameBytes) +
         " are sent: Firebird's engine allows no longer name, and a Firebird 3 server aborts "
         "on one.";
}

std::string AttachValuesRefusal(const std::string& database, const std::string& user,
                                const std::optional<std::string>& password) {
  const std::size_t nameBytes = database.size();
  if (nameBytes > MaxDatabaseNameBytes) {
    return "The database name is " + std::to_string(nameBytes) +
           " bytes long: the attach carries its length in 16 bits, so it may be at most " +
           std::to_string(MaxDatabaseNameBytes) + " bytes.";
  }
  if (std::string refusal = UserNameRefusal(user.size()); !refusal.empty()) {
    return refusal;
  }
  if (password && password->size() > MaxPasswordBytes) {
    return "The password is too long: its item in the parameter buffer has a one-byte "
           "length, so it may be at most " +
           std::to_string(MaxPasswordBytes) + " bytes.";
  }
  return {};
}

namespace {

std::string BuildParameters(const std::string& user, const std::optional<std::string>& password,
                            int timeoutSeconds, const std::string* config) {
  buffers::ParameterBuffer parameters;
  parameters.AddText(isc_dpb_user_name, user);
  if (password) {
    parameters.AddText(isc_dpb_password, *password);
  }
  parameters.AddNumber(isc_dpb_connect_timeout, static_cast<std::uint32_t>(timeoutSeconds));
  if (config != nullptr) {
    parameters.AddText(isc_dpb_config, *config);
  }
  return parameters.Bytes();
}

}  // namespace

std::string AttachParameters(const std::string& user, const std::optional<std::string>& password,
                             int timeoutSeconds) {
  return BuildParameters(user, password, timeoutSeconds, nullptr);
}

std::string AttachParametersWithConfig(const std::string& user,
                                       const std::optional<std::string>& password,
                                       int timeoutSeconds, const std::string& config) {
  return BuildParameters(user, password, timeoutSeconds, &config);
}

}  // namespace check
