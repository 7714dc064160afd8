// Module probe on the Windows loader: GetModuleHandleA takes no reference.
#include "tests/support/ModuleProbe.h"

#include "platform/DynamicLoading.h"

bool IsModuleLoaded(const char* fileName) { return GetModuleHandleA(fileName) != nullptr; }
