// Loader tests: each suite runs in its own process with one variant of the client library
// found under the bare name "gds32.dll".
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ibprocs/ibprocs.h"
#include "tests/support/ModuleProbe.h"

namespace {

using ibprocs::EntryPoints;

// The message of each row, in lookup order, as users see them: the texts the program
// promises, written out here as they must read. With every message naming its row's entry
// point (checked when ibprocs is built), this table also pins the order of the names.
const char* const ExpectedMessages[] = {
    "Failed to lookup isc_attach_database",
    "Failed to lookup isc_interprete",
    "Failed to lookup isc_free",
    "Failed to lookup isc_start_transaction",
    "Failed to lookup isc_start_multiple",
    "Failed to lookup isc_database_info",
    "Failed to lookup isc_dsql_execute_immediate",
    "Failed to lookup isc_commit_transaction",
    "Failed to lookup isc_rollback_transaction",
    "Failed to lookup isc_detache_database",
    "Failed to lookup isc_dsql_execute",
    "Failed to lookup isc_dsql_allocate_statement",
    "Failed to lookup isc_dsql_prepare",
    "Failed to lookup isc_dsql_set_cursor_name",
    "Failed to lookup isc_dsql_describe",
    "Failed to lookup isc_dsql_describe_bind",
    "Failed to lookup isc_dsql_fetch",
    "Failed to lookup isc_dsql_free_statement",
    "Failed to lookup isc_dsql_sql_info",
    "Failed to lookup isc_decode_date",
    "Failed to lookup isc_encode_date",
    "Failed to lookup isc_open_blob",
    "Failed to lookup isc_open_blob2",
    "Failed to lookup isc_get_segment",
    "Failed to lookup isc_close_blob",
    "Failed to lookup isc_blob_info",
};

// Each row's name and the variable of that name, from the list the loader is built from.
struct ListedRow {
  const char* name;
  const void* variable;
};
#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) {#name, &ibprocs::name},
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) {#name, &ibprocs::name},
const ListedRow ListedRows[] = {
#include "interface/EntryPoints.def"
};

FARPROC VariableValue(std::size_t row) {
  FARPROC value;
  std::memcpy(&value, EntryPoints[row].Variable, sizeof value);
  return value;
}

void SetVariable(std::size_t row, FARPROC value) {
  std::memcpy(EntryPoints[row].Variable, &value, sizeof value);
}

// A value no loader returns, so that "unchanged" can be told from "looked up".
FARPROC Sentinel() { return reinterpret_cast<FARPROC>(std::uintptr_t{0x5e5e5e5e}); }

void SetAllToSentinel() {
  for (std::size_t row = 0; row < EntryPoints.size(); ++row) {
    SetVariable(row, Sentinel());
  }
}

// Loads and returns the message of the EIBDLLLoadError raised, or "" if the load succeeded.
std::string LoadAndCatch() {
  try {
    ibprocs::LoadClientLibrary();
  } catch (const ibprocs::EIBDLLLoadError& error) {
    return error.Message();
  }
  return {};
}

// Rows [0, missing) hold the library's addresses, row `missing` is null and the rest are
// unchanged from the sentinel.
void ExpectStoppedAt(std::size_t missing) {
  for (std::size_t row = 0; row < EntryPoints.size(); ++row) {
    const FARPROC value = VariableValue(row);
    if (row < missing) {
      EXPECT_EQ(value, GetProcAddress(ibprocs::ClientLibraryHandle, EntryPoints[row].Name))
          << "row " << row + 1 << " (" << EntryPoints[row].Name << ") should hold its address";
      EXPECT_NE(value, nullptr) << "row " << row + 1;
    } else if (row == missing) {
      EXPECT_EQ(value, nullptr) << "row " << row + 1 << " (" << EntryPoints[row].Name
                                << ") is the missing one";
    } else {
      EXPECT_EQ(value, Sentinel())
          << "row " << row + 1 << " (" << EntryPoints[row].Name << ") should be unchanged";
    }
  }
  EXPECT_TRUE(IsModuleLoaded("gds32.dll")) << "a failed lookup leaves the library loaded";
}

TEST(CompleteLibrary, TableHasTheNamesAndMessagesInLookupOrder) {
  ASSERT_EQ(EntryPoints.size(), 26u);
  ASSERT_EQ(std::size(ExpectedMessages), EntryPoints.size());
  ASSERT_EQ(std::size(ListedRows), EntryPoints.size());
  for (std::size_t row = 0; row < EntryPoints.size(); ++row) {
    EXPECT_STREQ(EntryPoints[row].Name, ListedRows[row].name) << "row " << row + 1;
    EXPECT_STREQ(EntryPoints[row].MissingMessage, ExpectedMessages[row]) << "row " << row + 1;
    EXPECT_EQ(EntryPoints[row].Variable, ListedRows[row].variable)
        << "row " << row + 1 << " (" << ListedRows[row].name << ") fills its own variable";
  }
  // The rows that the routines call through are the variables they read.
  EXPECT_EQ(EntryPoints[0].Variable, static_cast<void*>(&ibprocs::isc_attach_database));
  EXPECT_EQ(EntryPoints[1].Variable, static_cast<void*>(&ibprocs::isc_interprete));
  EXPECT_EQ(EntryPoints[4].Variable, static_cast<void*>(&ibprocs::isc_start_multiple));
  EXPECT_EQ(EntryPoints[5].Variable, static_cast<void*>(&ibprocs::isc_database_info));
  EXPECT_EQ(EntryPoints[9].Variable, static_cast<void*>(&ibprocs::isc_detach_database));
}

TEST(CompleteLibrary, ResolvesAll26AndCountsEveryLoad) {
  ASSERT_EQ(ibprocs::ClientLibraryHandle, nullptr) << "nothing is loaded at start";
  ASSERT_FALSE(IsModuleLoaded("gds32.dll"));
  SetAllToSentinel();

  ASSERT_EQ(LoadAndCatch(), "");
  const HMODULE first = ibprocs::ClientLibraryHandle;
  ASSERT_NE(first, nullptr);
  for (std::size_t row = 0; row < EntryPoints.size(); ++row) {
    EXPECT_EQ(VariableValue(row), GetProcAddress(first, EntryPoints[row].Name))
        << "row " << row + 1 << " (" << EntryPoints[row].Name << ")";
    EXPECT_NE(VariableValue(row), nullptr) << "row " << row + 1;
  }

  // A second load does not test the first: one more reference, the same module.
  ASSERT_EQ(LoadAndCatch(), "");
  EXPECT_EQ(ibprocs::ClientLibraryHandle, first);

  ibprocs::FreeClientLibrary();
  EXPECT_TRUE(IsModuleLoaded("gds32.dll")) << "two loads and one release leave it loaded";
  EXPECT_EQ(ibprocs::ClientLibraryHandle, first) << "the release clears nothing";
  EXPECT_NE(ibprocs::isc_attach_database, nullptr) << "the release clears nothing";

  ibprocs::FreeClientLibrary();
  EXPECT_FALSE(IsModuleLoaded("gds32.dll")) << "the second release unloads it";
}

TEST(MissingFree, StopsAtRowThreeAndLeavesTheRestUnchanged) {
  SetAllToSentinel();
  EXPECT_EQ(LoadAndCatch(), "Failed to lookup isc_free");
  ExpectStoppedAt(2);
}

TEST(MissingStartMultipleAndBlobInfo, ReportsOnlyTheFirstMissingName) {
  SetAllToSentinel();
  EXPECT_EQ(LoadAndCatch(), "Failed to lookup isc_start_multiple");
  ExpectStoppedAt(4);
}

TEST(MissingDetach, MessageKeepsItsExtraLetter) {
  SetAllToSentinel();
  EXPECT_EQ(LoadAndCatch(), "Failed to lookup isc_detache_database");
  ExpectStoppedAt(9);
}

// Run both with no gds32.dll anywhere and with a file of that name that is not a library.
TEST(NoLibrary, LoadFailsTouchingNoEntryPointAndIsTriedAgain) {
  SetAllToSentinel();
  try {
    ibprocs::LoadClientLibrary();
    FAIL() << "the load should fail";
  } catch (const ibprocs::EIBDLLLoadError& error) {
    EXPECT_EQ(error.Message(), "Unable to load gds32.dll");
    EXPECT_NE(dynamic_cast<const ibprocs::EIBError*>(&error), nullptr);
  }
  EXPECT_EQ(ibprocs::ClientLibraryHandle, nullptr) << "the loader's 0 is stored";
  for (std::size_t row = 0; row < EntryPoints.size(); ++row) {
    EXPECT_EQ(VariableValue(row), Sentinel()) << "row " << row + 1 << " must not be touched";
  }
  EXPECT_EQ(LoadAndCatch(), "Unable to load gds32.dll") << "every load tries again";
  ibprocs::FreeClientLibrary();  // hands 0 over: nothing released, nothing raised
  EXPECT_EQ(ibprocs::ClientLibraryHandle, nullptr);
}

}  // namespace
