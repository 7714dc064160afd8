// The start-up setting on Windows: read from the process's environment block, then removed
// from it and from the C runtime's copy, which programs started with _spawn or system inherit.
#include <windows.h>

#include <cstdlib>

#include "platform/StartupSetting.h"

namespace platform {

std::optional<std::string> TakeStartupSetting(const char* name) {
  std::optional<std::string> value;
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size > 0) {
    std::string text(size, '\0');
    const DWORD written = GetEnvironmentVariableA(name, text.data(), size);
    if (written < size) {
      text.resize(written);
      value = text;
    }
  }
  SetEnvironmentVariableA(name, nullptr);
  // "NAME=" with nothing after it removes the variable from the runtime's copy.
  _putenv((std::string(name) + "=").c_str());
  return value;
}

}  // namespace platform
