// Loads the client library, resolves its entry points in a fixed order and releases it.
#include "ibprocs/ibprocs.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

namespace ibprocs {

HMODULE ClientLibraryHandle = nullptr;

#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name##_t name = nullptr;
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name##_t name = nullptr;
#include "interface/EntryPoints.def"

#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) {#name, message, &name},
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) {#name, message, &name},
const std::array<EntryPoint, EntryPointCount> EntryPoints = {{
#include "interface/EntryPoints.def"
}};

namespace {

// The list's rows as constants, for the checks below.
struct ListedRow {
  std::string_view Name;
  std::string_view MissingMessage;
};
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) {#name, message},
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) {#name, message},
constexpr ListedRow ListedRows[] = {
#include "interface/EntryPoints.def"
};

constexpr bool NamesAreDistinct() {
  for (std::size_t row = 0; row < std::size(ListedRows); ++row) {
    for (std::size_t other = row + 1; other < std::size(ListedRows); ++other) {
      if (ListedRows[row].Name == ListedRows[other].Name) {
        return false;
      }
    }
  }
  return true;
}

// Every message is "Failed to lookup " and the name, but row 10's, which has its extra letter.
constexpr bool MessagesNameTheirRows() {
  constexpr std::string_view prefix = "Failed to lookup ";
  for (const ListedRow& row : ListedRows) {
    const std::string_view named =
        row.Name == "isc_detach_database" ? "isc_detache_database" : row.Name;
    if (row.MissingMessage.size() != prefix.size() + named.size() ||
        !row.MissingMessage.starts_with(prefix) || !row.MissingMessage.ends_with(named)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The table above is as long as the list (EntryPointCount), so the list itself is checked
// here. These checks do not restate the list: they pin its length, its
// ends and the rows whose place the program relies on (the four calls the routines make, and
// row 10, the one with the odd message), and check what every row must have: a name of its
// own and the message naming it. A row lost, doubled or moved across one of the pinned rows
// fails the build; the loader test's table of messages, in order, catches any other reordering.
static_assert(std::size(ListedRows) == 26, "the loader resolves 26 entry points");
static_assert(ListedRows[0].Name == "isc_attach_database" &&
                  ListedRows[1].Name == "isc_interprete" &&
                  ListedRows[4].Name == "isc_start_multiple" &&
                  ListedRows[5].Name == "isc_database_info",
              "rows 1, 2, 5 and 6 are the calls the program makes");
static_assert(ListedRows[9].Name == "isc_detach_database", "row 10 is isc_detach_database");
static_assert(ListedRows[25].Name == "isc_blob_info", "row 26, the last, is isc_blob_info");
static_assert(NamesAreDistinct(), "every row names an entry point of its own");
static_assert(MessagesNameTheirRows(), "every row's message names its entry point");

// Every entry-point variable is a plain function pointer of the same size as FARPROC, so the
// address is copied into it byte for byte.
static_assert(sizeof(FARPROC) == sizeof(isc_attach_database_t));

void LoadClientLibrary() {
  ClientLibraryHandle = LoadLibraryA("gds32.dll");
  // Any value below 32 counts as a failure, not only 0: 16-bit Windows loaders returned their
  // error codes there. Neither loader this program runs on returns 1 to 31 (the system's
  // LoadLibraryA and the POSIX one both give 0 on failure), so only 0 is seen in practice.
  if (reinterpret_cast<std::uintptr_t>(ClientLibraryHandle) < 32) {
    throw EIBDLLLoadError("Unable to load gds32.dll");
  }
  for (const EntryPoint& entry : EntryPoints) {
    const FARPROC address = GetProcAddress(ClientLibraryHandle, entry.Name);
    std::memcpy(entry.Variable, &address, sizeof address);
    if (address == nullptr) {
      throw EIBDLLLoadError(entry.MissingMessage);
    }
  }
}

void FreeClientLibrary() noexcept { FreeLibrary(ClientLibraryHandle); }

}  // namespace ibprocs
