// Asks the operating system whether a library is loaded in this process, without loading it.
#pragma once

// True when a library loaded under `fileName` (as the loader was asked for it) is still
// mapped into the process.
bool IsModuleLoaded(const char* fileName);
