// Reading the password from the setting or the terminal.
#include "check/program/PasswordPolicy.h"

#include <cstdlib>
#include <utility>

#include "check/CheckPlatform.h"
#include "check/report/TextAndJson.h"
#include "platform/StartupSetting.h"

namespace check {

std::optional<std::string> TakePasswordSetting(const char* setting) {
  return platform::TakeStartupSetting(setting);
}

GivenPassword PasswordFor(const std::optional<std::string>& setting, const std::string& user) {
  if (setting) {
    return {setting, PasswordFrom::Setting};
  }
  // The user name is shown as the report shows it, so that it cannot drive the terminal.
  std::optional<std::string> typed = AskHiddenLine("Password for " + EscapeValue(user) + ": ");
  const PasswordFrom from = typed ? PasswordFrom::Prompt : PasswordFrom::None;
  return {std::move(typed), from};
}

bool MayPrompt(const Options& options) {
  return options.Databases.size() <= 1 && !options.TargetsFile && !options.Alive;
}

GivenPassword ChoosePassword(const Options& options, const fleet::PasswordBook& book,
                             const std::optional<std::string>& setting, const std::string& database,
                             const std::string& user, bool mayPrompt) {
  if (options.Alive) {
    return {};
  }
  if (std::optional<std::string> found = book.Find(database, user)) {
    return {std::move(found), PasswordFrom::File};
  }
  if (setting) {
    return {setting, PasswordFrom::Setting};
  }
  return mayPrompt ? PasswordFor(std::nullopt, user) : GivenPassword{};
}

}  // namespace check
