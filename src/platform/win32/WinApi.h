// The Windows dynamic-loading calls (LoadLibraryA, GetProcAddress, FreeLibrary): the system's
// own, from kernel32.
#pragma once

// Nothing that loads the library draws: without GDI's macros, names of the program's own such
// as the font's DEFAULT_CHARSET stay free.
#ifndef NOGDI
#define NOGDI
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
