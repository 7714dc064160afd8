// Binds the program to the client library "gds32.dll" at run time: its handle, its 26 entry
// points and the exceptions of a failed load.
#pragma once

#include <array>

#include "interface/ClientInterface.h"
#include "platform/DynamicLoading.h"
#include "sysutils/Exception.h"

namespace ibprocs {

// Base class of the client-library errors; never raised itself.
class EIBError : public Exception {
 public:
  using Exception::Exception;
};

// Raised for every failure of LoadClientLibrary.
class EIBDLLLoadError : public EIBError {
 public:
  using EIBError::EIBError;
};

// What the operating system's loader returned from the latest load; 0 until then.
extern HMODULE ClientLibraryHandle;

// The entry points, null until a load has found them: one variable per row of EntryPoints.def,
// named as the entry point (ibprocs::isc_attach_database, ...). Every call into the library
// goes through these variables; nothing links to the library itself.
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) extern name##_t name;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) extern name##_t name;
#include "interface/EntryPoints.def"

// One entry point of the lookup: the exported name, the message raised when it is missing,
// and the variable that receives its address.
struct EntryPoint {
  const char* Name;
  const char* MissingMessage;
  void* Variable;
};

// The 26 entry points in lookup order, one per row of EntryPoints.def.
extern const std::array<EntryPoint, EntryPointCount> EntryPoints;

// Loads "gds32.dll" by its bare name and looks up all 26 entry points in table order. Every
// call loads the library again, so the operating system counts one more load each time.
// Raises EIBDLLLoadError with "Unable to load gds32.dll" when the library cannot be loaded,
// touching no entry point, or with the row's message at the first name that is missing: the
// earlier rows then hold their new addresses, that row is null, the later rows are unchanged,
// and the library stays loaded. ClientLibraryHandle always holds what the loader returned.
void LoadClientLibrary();

// Hands ClientLibraryHandle to the operating system for one release, whatever it holds (0
// releases nothing), and ignores the result. Clears no variable; raises nothing.
void FreeClientLibrary() noexcept;

}  // namespace ibprocs
