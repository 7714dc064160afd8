// Module probe on the POSIX loader: dlopen with RTLD_NOLOAD takes no reference.
#include "tests/support/ModuleProbe.h"

#include <dlfcn.h>

bool IsModuleLoaded(const char* fileName) {
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);  // RTLD_NOLOAD still counts a reference when it succeeds.
  return true;
}
