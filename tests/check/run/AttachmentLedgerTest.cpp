// The rule of the program's fast end over the attachments' counts, and the routes the ledger
// reads from connection names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/run/AttachmentLedger.h"

namespace {

using namespace check;

TEST(AttachmentLedger, OnlyRemoteAttachmentsAllDetachedAndNoneFailedEndFast) {
  struct Case {
    const char* What;
    AttachmentCounts Counts;  // embedded, remote, failed, open
    bool Fast;
  };
  const std::vector<Case> cases = {
      {"one remote, detached", {0, 1, 0, 0}, true},
      {"many remote, detached", {0, 500, 0, 0}, true},
      {"nothing attached", {0, 0, 0, 0}, false},
      {"one embedded", {1, 0, 0, 0}, false},
      {"remote beside embedded", {1, 3, 0, 0}, false},
      {"remote beside a failed attach", {0, 3, 1, 0}, false},
      {"a failed attach alone", {0, 0, 1, 0}, false},
      {"remote still open", {0, 2, 0, 1}, false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(MayEndWithoutLibraryExit(item.Counts), item.Fast) << item.What;
  }
}

// The ledger is the process's: these notes run in order in this one test, from a fresh count.
TEST(AttachmentLedger, CountsEachRouteAsTheLibraryReadsTheName) {
  ASSERT_EQ(CountAttachments().Remote + CountAttachments().Embedded, 0u);
  NoteAttached("127.0.0.1/3050:/data/a.fdb", true);
  NoteAttached("inet://db.example/employee", true);
  EXPECT_EQ(CountAttachments().Remote, 2u);
  EXPECT_EQ(CountAttachments().Open, 2u);
  NoteDetached();
  NoteDetached();
  EXPECT_TRUE(MayEndWithoutLibraryExit(CountAttachments()));
  struct Case {
    const char* Name;
    bool FirebirdClient;
  };
  // Each is embedded or in doubt: a local path, a drive a bridge maps, an unknown library.
  for (const Case item : {Case{"/data/a.fdb", true}, Case{"C:/data/a.fdb", true},
                          Case{"db.example:/data/a.fdb", false}}) {
    const std::size_t before = CountAttachments().Embedded;
    NoteAttached(item.Name, item.FirebirdClient);
    NoteDetached();
    EXPECT_EQ(CountAttachments().Embedded, before + 1) << item.Name;
  }
  EXPECT_EQ(CountAttachments().Remote, 2u);
  EXPECT_FALSE(MayEndWithoutLibraryExit(CountAttachments()));
}

}  // namespace
