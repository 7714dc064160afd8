// Environment variables of the test process through the C runtime, whose copy of the
// environment is what getenv reads.
#include "tests/support/EnvironmentSetting.h"

#include <cstdlib>

void SetEnvironmentSetting(const char* name, const char* value) { _putenv_s(name, value); }

// An empty value removes the variable from the C runtime's environment.
void RemoveEnvironmentSetting(const char* name) { _putenv_s(name, ""); }
