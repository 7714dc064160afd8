// RaiseStatusError: how the library's messages are joined into the raised text.
#include <vector>

#include "interface/ClientCodes.h"
#include "tests/dbroutines/StandinFixture.h"

namespace {

class StatusErrorTest : public StandinTest {};

struct JoinCase {
  const char* name;
  std::vector<std::string> messages;
  bool finalWritesEmpty;
  std::string expected;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class StatusErrorJoin : public StandinTest, public testing::WithParamInterface<JoinCase> {};

TEST_P(StatusErrorJoin, JoinsTheLibrarysMessages) {
  const JoinCase& c = GetParam();
  for (const std::string& message : c.messages) {
    standin_script_message(message.data(), static_cast<int>(message.size()));
  }
  standin_script_final_empty(c.finalWritesEmpty);
  StatusVector status = {1, client_codes::isc_io_error, 0};

  EXPECT_EQ(RaisedGeneralMessage([&] { dbroutines::RaiseStatusError(status); }), c.expected);
  EXPECT_EQ(standin_interprete_first_cursor(), status) << "the cursor starts at the vector";
  EXPECT_EQ(standin_interprete_count(), static_cast<int>(c.messages.size()) + 1)
      << "formatting goes on until the library returns 0";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusErrorJoin,
    testing::Values(
        JoinCase{"TwoMessages", {"A", "B"}, false, "A\r\nB"},
        JoinCase{"RepeatIsDropped", {"A", "A", "B"}, false, "A\r\nB"},
        JoinCase{"ReturningMessageIsKept", {"A", "B", "A"}, false, "A\r\nB\r\nA"},
        JoinCase{"SingleMessage", {"A"}, false, "A"},
        JoinCase{"FinalEmptyTextCounts", {"A", "B"}, true, "A\r\nB\r\n"},
        JoinCase{"EmptyFirstAddsNothing", {"", "A"}, false, "A"},
        JoinCase{"EmptyBetweenAddsALineEnd", {"A", "", "B"}, false, "A\r\n\r\nB"},
        JoinCase{"CaseMatters", {"a", "A"}, false, "a\r\nA"},
        JoinCase{"PrefixIsADifferentMessage", {"AB", "A"}, false, "AB\r\nA"},
        JoinCase{"FormatCharactersStayAsTheyAre", {"100% %s done"}, false, "100% %s done"},
        JoinCase{
            "LongestMessageComesWhole", {std::string(255, 'x')}, false, std::string(255, 'x')}),
    [](const testing::TestParamInfo<JoinCase>& p) { return p.param.name; });

TEST_F(StatusErrorTest, AThousandMessagesAreAllJoined) {
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // Every other message repeats the one before it and is dropped.
    const std::string message = "message " + std::to_string(i / 2);
    standin_script_message(message.data(), static_cast<int>(message.size()));
    if (i % 2 == 0) {
      expected += (expected.empty() ? "" : "\r\n") + message;
    }
  }
  StatusVector status = {1, client_codes::isc_io_error, 0};
  EXPECT_EQ(RaisedGeneralMessage([&] { dbroutines::RaiseStatusError(status); }), expected);
  EXPECT_EQ(standin_interprete_count(), 1001);
}

// A library whose formatter never returns 0: the text stops at a bound and says the rest was
// left out.
struct EndlessCase {
  const char* name;
  std::vector<std::string> messages;
  int calls;          // how often the formatter is called before the routine stops
  std::string start;  // what the text holds before its last line
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessFormatter : public StandinTest, public testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessFormatter, StopsAtTheBoundAndSaysTheRestWasLeftOut) {
  const EndlessCase& c = GetParam();
  for (const std::string& message : c.messages) {
    standin_script_message(message.data(), static_cast<int>(message.size()));
  }
  standin_script_interprete_endless(1);
  StatusVector status = {1, client_codes::isc_io_error, 0};
  const std::string text = RaisedGeneralMessage([&] { dbroutines::RaiseStatusError(status); });
  EXPECT_EQ(standin_interprete_count(), c.calls);
  EXPECT_EQ(text, c.start + (c.start.empty() ? "" : "\r\n") + dbroutines::StatusTextLeftOutLine)
      << "text of " << text.size() << " bytes";
}

std::string Alternating(std::size_t pairs) {
  std::string text;
  for (std::size_t i = 0; i < pairs; ++i) {
    text +=
        std::string(i == 0 ? "" : "\r\n") + std::string(255, 'a') + "\r\n" + std::string(255, 'b');
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessFormatter,
    testing::Values(
        // The same text again and again adds nothing: the number of calls is the bound.
        EndlessCase{"OneMessageRepeated", {"A"}, 10000, "A"},
        EndlessCase{"NothingWritten", {}, 10000, ""},
        // Two long texts in turn grow the text: its length is the bound. 64 pairs of 255
        // bytes with their line ends pass 32 KiB.
        EndlessCase{"TwoMessagesInTurn",
                    {std::string(255, 'a'), std::string(255, 'b')},
                    128,
                    Alternating(64)}),
    [](const testing::TestParamInfo<EndlessCase>& p) { return p.param.name; });

TEST_F(StatusErrorTest, NoTextAtAllStillRaisesAClearMessage) {
  StatusVector status = {1, client_codes::isc_io_error, 0};
  EXPECT_EQ(RaisedGeneralMessage([&] { dbroutines::RaiseStatusError(status); }),
            "The client library reported a failure without a message");

  ScriptMessages({"", ""});
  standin_script_final_empty(1);
  EXPECT_EQ(RaisedGeneralMessage([&] { dbroutines::RaiseStatusError(status); }),
            "The client library reported a failure without a message");
}

}  // namespace
