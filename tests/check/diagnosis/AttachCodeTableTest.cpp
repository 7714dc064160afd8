// The attach codes' table against the one list of attach codes, the cause catalogue, and the
// messages that Firebird's own client library gives for each code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "check/diagnosis/AttachCodeTable.h"
#include "check/diagnosis/Causes.h"
#include "interface/ClientInterface.h"

namespace check::diagnosis {
namespace {

TEST(AttachCodeTable, HasOneRowForEachAttachCodeWithACauseOrWhatToLookAt) {
  const auto rows = AttachCodeTable();
  ASSERT_EQ(rows.size(), client_codes::AttachPathCodes.size());
  std::set<client_codes::Code> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AttachCodeRow& row = rows[i];
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Code, client_codes::AttachPathCodes[i]) << "the list's order";
    EXPECT_TRUE(seen.insert(row.Code).second) << "a second row for " << row.Code;
    if (row.Cause != nullptr) {
      EXPECT_TRUE(CauseByKey(row.Cause)) << "no cause " << row.Cause << " in the catalogue";
      EXPECT_EQ(row.Server, nullptr);
    } else {
      ASSERT_NE(row.Server, nullptr) << "no cause and nothing to look at on the server";
      EXPECT_GT(std::string(row.Server).size(), 10u);
    }
  }
}

// A code whose row names a cause that needs no other fact gets that cause from the code alone.
TEST(AttachCodeTable, TheCodesThatNeedNoOtherFactNameTheirRowsCause) {
  for (const AttachCodeRow& row : AttachCodeTable()) {
    if (row.Cause == nullptr || row.Code == client_codes::isc_random ||
        row.Code == client_codes::isc_io_error || row.Code == client_codes::isc_login_error ||
        row.Code == client_codes::isc_network_error) {
      // These need the messages, the file, the client's plugins (CauseRulesTest) or the code
      // that follows them (the real-failure table).
      continue;
    }
    SCOPED_TRACE(row.Name);
    DiagnosisFacts facts;
    facts.Codes = {row.Code};
    if (row.Code == client_codes::isc_io_open_err) {
      facts.Codes = {client_codes::isc_io_error, row.Code};
    }
    facts.Name = ReadConnectionName({"127.0.0.1/3051:/db.fdb", false});
    std::vector<std::string> named;
    for (const NamedCause& cause : NameCauses(facts)) {
      named.push_back(DescribeCause(cause.Id).Key);
    }
    EXPECT_NE(std::find(named.begin(), named.end(), row.Cause), named.end())
        << row.Cause << " not in " << testing::PrintToString(named);
  }
}

// Each code's message, as Firebird's own library words it, holds the row's words: the number
// is the code the row means.
TEST(AttachCodeTable, EachCodeIsTheOneTheLibraryWordsSo) {
  void* library = dlopen(FIREBIRD_CLIENT_LIBRARY, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto interpret = reinterpret_cast<fb_interpret_t>(dlsym(library, "fb_interpret"));
  ASSERT_NE(interpret, nullptr);
  for (const AttachCodeRow& row : AttachCodeTable()) {
    SCOPED_TRACE(row.Name);
    ISC_STATUS status[20] = {1, static_cast<ISC_STATUS>(row.Code), 0};
    const ISC_STATUS* cursor = status;
    char text[1024] = {};
    ASSERT_GT(interpret(text, sizeof text, &cursor), 0);
    EXPECT_NE(std::string(text).find(row.Words), std::string::npos)
        << row.Code << " reads \"" << text << "\"";
  }
  dlclose(library);
}

}  // namespace
}  // namespace check::diagnosis
