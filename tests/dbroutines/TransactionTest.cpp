// StartTransaction: the block the library receives, the handles, refusals.
#include "interface/ClientCodes.h"
#include "tests/dbroutines/StandinFixture.h"

namespace {

class TransactionTest : public StandinTest {};

void FillBlock() { dbroutines::TransactionBlock = {&dbroutines::DatabaseHandle, 0, nullptr}; }

TEST_F(TransactionTest, LibraryReceivesOneBlockNamingTheDatabaseHandle) {
  Attach();
  FillBlock();
  dbroutines::TransactionHandle = dbroutines::StartTransaction(&dbroutines::TransactionBlock);
  ASSERT_EQ(standin_start_count(), 1);
  const StandinStartRecord& call = *standin_start_record(0);
  EXPECT_EQ(call.Count, 1);
  EXPECT_EQ(call.HandleAtCall, 0u);
  ASSERT_TRUE(call.HasBlock);
  EXPECT_EQ(call.BlockDatabaseHandleAddress, &dbroutines::DatabaseHandle);
  EXPECT_EQ(call.BlockDatabaseHandle, dbroutines::DatabaseHandle)
      << "read at the moment of the call";
  EXPECT_EQ(call.BlockParameterLength, 0);
  EXPECT_EQ(call.BlockParameters, nullptr);
  EXPECT_NE(dbroutines::TransactionHandle, 0u);
}

TEST_F(TransactionTest, TwoStartsGiveTwoHandles) {
  Attach();
  FillBlock();
  const isc_tr_handle first = dbroutines::StartTransaction(&dbroutines::TransactionBlock);
  const isc_tr_handle second = dbroutines::StartTransaction(&dbroutines::TransactionBlock);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(standin_start_record(1)->HandleAtCall, 0u);
}

TEST_F(TransactionTest, StartWithoutAttachmentRaisesTheLibrarysText) {
  FillBlock();
  dbroutines::TransactionHandle = 0x99;
  EXPECT_EQ(RaisedGeneralMessage([] {
              dbroutines::TransactionHandle =
                  dbroutines::StartTransaction(&dbroutines::TransactionBlock);
            }),
            "invalid database handle (no active connection)");
  EXPECT_EQ(dbroutines::TransactionHandle, 0x99u);
}

TEST_F(TransactionTest, RefusedStartRaisesTheScriptedText) {
  Attach();
  FillBlock();
  standin_script_result(StandinStartMultiple, client_codes::isc_lock_conflict);
  ScriptMessages({"lock conflict on no wait transaction", "deadlock"});
  EXPECT_EQ(
      RaisedGeneralMessage([] { dbroutines::StartTransaction(&dbroutines::TransactionBlock); }),
      "lock conflict on no wait transaction\r\ndeadlock");
}

}  // namespace
