// Sets and removes environment variables of the test process, on whichever platform it runs.
#pragma once

// Sets `name` to `value` for this process, replacing any earlier value.
void SetEnvironmentSetting(const char* name, const char* value);

// Removes `name` from this process's environment; nothing happens when it is not set.
void RemoveEnvironmentSetting(const char* name);
