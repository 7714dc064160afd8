// Environment variables of the test process through POSIX setenv and unsetenv.
#include "tests/support/EnvironmentSetting.h"

#include <cstdlib>

void SetEnvironmentSetting(const char* name, const char* value) { setenv(name, value, 1); }

void RemoveEnvironmentSetting(const char* name) { unsetenv(name); }
