// Windows dynamic-loading calls implemented on dlopen, dlsym and dlclose, and the reason the
// latest load failed.
#include "platform/posix/PosixDynamicLoading.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/LoadError.h"
#include "platform/posix/PosixProgramPath.h"

namespace {

// The reason this thread's latest LoadLibraryA failed; empty after a successful one. Per
// thread, as dlerror() and the Windows error are.
thread_local std::string lastLoadError;

// The directory of the running executable, with a trailing "/", or empty if it cannot be read.
std::string ExecutableDirectory() {
  std::string directory = platform::RunningProgramPath();
  if (!directory.empty()) {
    directory.erase(directory.rfind('/') + 1);
  }
  return directory;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens `path` and keeps the loader's reason when that fails. dlerror() is read at once: any
// later loader call on this thread would replace it.
HMODULE Open(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    lastLoadError = reason != nullptr ? reason : std::string(path) + ": the library did not load";
  } else {
    lastLoadError.clear();
  }
  return static_cast<HMODULE>(handle);
}

}  // namespace

extern "C" {

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    // dlopen would hand back the program itself for no name; Windows loads nothing.
    lastLoadError = "no file name was given";
    return nullptr;
  }
  if (std::strchr(fileName, '/') == nullptr) {
    // Windows looks beside the executable before anywhere else, and stops at the first file
    // of that name whether or not it loads.
    // The executable's folder cannot change while the process runs, so it is read once.
    static const std::string executableDirectory = ExecutableDirectory();
    const std::string besideExecutable = executableDirectory + fileName;
    if (IsFile(besideExecutable)) {
      return Open(besideExecutable.c_str());
    }
  }
  return Open(fileName);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module == nullptr || procName == nullptr) {
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  // POSIX guarantees that an object address from dlsym converts to a function pointer.
  FARPROC function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    return 0;
  }
  return dlclose(module) == 0 ? 1 : 0;
}

}  // extern "C"

namespace platform {

std::string LastLoadError() { return lastLoadError; }

unsigned long LastLoadErrorCode() { return 0; }

}  // namespace platform
