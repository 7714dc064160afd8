// Reading the password from the setting or the terminal.
#include "Password.h"

#include <cstdlib>

#include "CheckPlatform.h"

namespace check {

std::optional<std::string> TakePasswordSetting(const char* setting) {
  const char* value = std::getenv(setting);
  if (value == nullptr) {
    return std::nullopt;
  }
  std::string password = value;
  ScrubPasswordSetting(setting);
  return password;
}

std::optional<std::string> PasswordFor(const std::optional<std::string>& setting,
                                       const std::string& user) {
  if (setting) {
    return setting;
  }
  return AskHiddenLine("Password for " + user + ": ");
}

}  // namespace check
