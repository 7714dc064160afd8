// AttachDatabase: the name and parameter buffer the library receives, the handle, refusals.
#include <vector>

#include "interface/ClientCodes.h"
#include "tests/dbroutines/StandinFixture.h"

namespace {

class AttachTest : public StandinTest {};

std::vector<unsigned char> Bytes(std::initializer_list<int> prefix, const std::string& tail = "") {
  std::vector<unsigned char> bytes(prefix.begin(), prefix.end());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

std::vector<unsigned char> Concat(std::vector<unsigned char> a,
                                  const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ParameterCase {
  const char* name;
  std::string user;
  std::string password;
  std::vector<unsigned char> expected;
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }

class AttachParameters : public StandinTest, public testing::WithParamInterface<ParameterCase> {};

TEST_P(AttachParameters, BufferHoldsUserAndPasswordOnly) {
  const ParameterCase& c = GetParam();
  dbroutines::AttachDatabase("/db/employee.gdb", c.user, c.password);
  ASSERT_EQ(standin_attach_count(), 1);
  const StandinAttachRecord& call = *standin_attach_record(0);
  ASSERT_EQ(call.ParameterLength, static_cast<short>(c.expected.size()))
      << "the length is the bytes in use, Lu + Lp + 5";
  const std::vector<unsigned char> sent(call.Parameters, call.Parameters + call.ParameterLength);
  EXPECT_EQ(sent, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachParameters,
    testing::Values(
        ParameterCase{"SysdbaWithNineBytePassword", "sysdba", "masterkey",
                      Concat(Bytes({1, 28, 6}, "sysdba"), Bytes({29, 9}, "masterkey"))},
        ParameterCase{"EmptyUserAndPassword", "", "", Bytes({1, 28, 0, 29, 0})},
        ParameterCase{"EmptyPasswordStillSendsItsTag", "sysdba", "",
                      Concat(Bytes({1, 28, 6}, "sysdba"), Bytes({29, 0}))},
        ParameterCase{"BytesPassUnchanged", "s\xe9n\xf5r", "p\x01\xff",
                      Concat(Bytes({1, 28, 5}, "s\xe9n\xf5r"), Bytes({29, 3}, "p\x01\xff"))},
        ParameterCase{"LongestUserAndPassword", std::string(255, 'u'), std::string(255, 'p'),
                      Concat(Bytes({1, 28, 255}, std::string(255, 'u')),
                             Bytes({29, 255}, std::string(255, 'p')))}),
    [](const testing::TestParamInfo<ParameterCase>& p) { return p.param.name; });

TEST_F(AttachTest, NameIsSentNulTerminatedWithLengthZero) {
  const std::string path = "d:\\InterBase Corp\\InterBase\\examples\\database\\employee.gdb";
  dbroutines::AttachDatabase(path, "sysdba", "secret");
  const StandinAttachRecord& call = *standin_attach_record(0);
  EXPECT_EQ(call.NameLength, 0);
  EXPECT_TRUE(call.NameTerminated);
  EXPECT_EQ(std::string(call.Name), path);

  const std::string longest(255, 'p');
  dbroutines::AttachDatabase(longest, "sysdba", "secret");
  EXPECT_EQ(std::string(standin_attach_record(1)->Name), longest);
}

TEST_F(AttachTest, EachAttachAsksForANewHandleFromZero) {
  standin_script_handle(0x77);
  standin_script_handle(0x78);
  const isc_db_handle first = dbroutines::AttachDatabase("/db/a.gdb", "sysdba", "secret");
  const isc_db_handle second = dbroutines::AttachDatabase("/db/a.gdb", "sysdba", "secret");
  EXPECT_EQ(first, 0x77u);
  EXPECT_EQ(second, 0x78u);
  ASSERT_EQ(standin_attach_count(), 2);
  EXPECT_EQ(standin_attach_record(0)->HandleAtCall, 0u);
  EXPECT_EQ(standin_attach_record(1)->HandleAtCall, 0u) << "the handle is 0 again";
  EXPECT_NE(standin_attach_record(0)->Status, nullptr);
}

TEST_F(AttachTest, RefusedAttachRaisesTheLibrarysTextAndReturnsNothing) {
  standin_script_result(StandinAttach, client_codes::isc_io_error);
  ScriptMessages({"I/O error during \"open\" operation for file \"/db/missing.gdb\"",
                  "Error while trying to open file", "No such file or directory"});
  dbroutines::DatabaseHandle = 0x55;
  EXPECT_EQ(RaisedGeneralMessage([] { Attach(); }),
            "I/O error during \"open\" operation for file \"/db/missing.gdb\"\r\n"
            "Error while trying to open file\r\nNo such file or directory");
  EXPECT_EQ(dbroutines::DatabaseHandle, 0x55u) << "the stored handle is left as it was";
  EXPECT_EQ(standin_interprete_first_cursor(), standin_attach_record(0)->Status)
      << "the refused call's own vector is interpreted";
}

struct TooLongCase {
  const char* name;
  std::string path;
  std::string user;
  std::string password;
  std::string expected;
};

void PrintTo(const TooLongCase& c, std::ostream* os) { *os << c.name; }

class AttachTooLong : public StandinTest, public testing::WithParamInterface<TooLongCase> {};

TEST_P(AttachTooLong, IsRefusedBeforeAnyCall) {
  const TooLongCase& c = GetParam();
  const std::string message =
      RaisedGeneralMessage([&] { dbroutines::AttachDatabase(c.path, c.user, c.password); });
  EXPECT_EQ(message, c.expected);
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << "the password is never shown";
  EXPECT_EQ(standin_attach_count(), 0) << "nothing may reach the library";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachTooLong,
    testing::Values(TooLongCase{"Path", std::string(256, 'p'), "sysdba", "hunter2",
                                "The database path is too long: it may be at most 255 bytes."},
                    TooLongCase{"UserName", "/db/a.gdb", std::string(256, 'u'), "hunter2",
                                "The user name is too long: it may be at most 255 bytes."},
                    TooLongCase{"Password", "/db/a.gdb", "sysdba",
                                "hunter2" + std::string(249, 'x'),
                                "The password is too long: it may be at most 255 bytes."}),
    [](const testing::TestParamInfo<TooLongCase>& p) { return p.param.name; });

}  // namespace
