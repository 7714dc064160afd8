// Reading the password from the setting or the terminal.
#include "check/Password.h"

#include <cstdlib>
#include <utility>

#include "check/CheckPlatform.h"
#include "platform/StartupSetting.h"

namespace check {

std::optional<std::string> TakePasswordSetting(const char* setting) {
  return platform::TakeStartupSetting(setting);
}

GivenPassword PasswordFor(const std::optional<std::string>& setting, const std::string& user) {
  if (setting) {
    return {setting, PasswordFrom::Setting};
  }
  std::optional<std::string> typed = AskHiddenLine("Password for " + user + ": ");
  const PasswordFrom from = typed ? PasswordFrom::Prompt : PasswordFrom::None;
  return {std::move(typed), from};
}

}  // namespace check
