// Reading the password from the setting or the terminal.
#include "check/Password.h"

#include <cstdlib>

#include "check/CheckOutput.h"
#include "check/CheckPlatform.h"
#include "platform/StartupSetting.h"

namespace check {

std::optional<std::string> TakePasswordSetting(const char* setting) {
  return platform::TakeStartupSetting(setting);
}

std::optional<std::string> PasswordFor(const std::optional<std::string>& setting,
                                       const std::string& user) {
  if (setting) {
    return setting;
  }
  // The user name is shown as the report shows it, so that it cannot drive the terminal.
  return AskHiddenLine("Password for " + EscapeValue(user) + ": ");
}

}  // namespace check
