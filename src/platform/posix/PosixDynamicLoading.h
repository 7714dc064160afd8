// Windows dynamic-loading calls over the POSIX dynamic loader, with the Windows behaviour the
// program relies on. Included through "platform/DynamicLoading.h".
#pragma once

extern "C" {

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using BOOL = int;
using FARPROC = void (*)();

// Loads the shared library `fileName`. A bare name (no "/") is looked for in the directory of
// the running executable first, then in the platform loader's usual order; a name with a "/"
// is used as it stands. A file that is found but is not a loadable library fails the load: the
// search does not go on past it. Every successful load counts one more reference. Returns 0 on
// failure, with the loader's reason kept for platform::LastLoadError() (platform/LoadError.h).
HMODULE LoadLibraryA(const char* fileName);

// Returns the address of the exported symbol `procName` in `module`, or null when the module
// does not export it or `module` is 0.
FARPROC GetProcAddress(HMODULE module, const char* procName);

// Releases one reference to `module`; the library is unloaded when none is left. Releasing 0
// releases nothing and returns 0; otherwise returns non-zero on success.
BOOL FreeLibrary(HMODULE module);

}  // extern "C"
