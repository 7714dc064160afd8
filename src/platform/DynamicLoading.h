// The Windows dynamic-loading calls (LoadLibraryA, GetProcAddress, FreeLibrary) and their
// types, from the one file of the target platform chosen here.
#pragma once

#if defined(_WIN32)
#include "platform/win32/Win32DynamicLoading.h"
#else
#include "platform/posix/PosixDynamicLoading.h"
#endif
