// Module probe on the Windows loader: GetModuleHandleA takes no reference.
#include "ModuleProbe.h"

#include "WinApi.h"

bool IsModuleLoaded(const char* fileName) { return GetModuleHandleA(fileName) != nullptr; }
