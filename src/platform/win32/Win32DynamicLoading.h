// The Windows dynamic-loading calls (LoadLibraryA, GetProcAddress, FreeLibrary): the system's
// own, from kernel32. Included through "platform/DynamicLoading.h".
#pragma once

// Nothing that loads the library draws: without GDI's macros, names of the program's own such
// as the font's DEFAULT_CHARSET stay free.
#ifndef NOGDI
#define NOGDI
#endif
#include <windows.h>
