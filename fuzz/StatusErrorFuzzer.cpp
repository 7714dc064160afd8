// Fuzzes RaiseStatusError with message sequences of the fuzzer's choosing and compares the
// raised text with a reference model of the joining rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbroutines/DbRoutines.h"
#include "fuzz/FuzzSupport.h"
#include "ibprocs/ibprocs.h"
#include "interface/ClientCodes.h"
#include "sysutils/Exception.h"

namespace {

using fuzz::Require;

// More than a real vector ever yields, enough to show any growth problem; past the routine's
// bound of 10000 formatting calls when the formatter never ends.
constexpr std::size_t MaxMessages = 12000;
// The routine's bounds: formatting calls, and the text's length after which it stops.
constexpr std::size_t MaxInterpreteCalls = 10000;
constexpr std::size_t MaxTextLength = 32 * 1024;
constexpr std::size_t MaxMessageLength = 255;

// What the fake formatter yields, and what it checks of the cursor it is handed.
struct Script {
  std::vector<std::string> messages;
  bool finalWritesEmpty = false;
  bool endless = false;  // the formatter never returns 0: it yields the messages again
  std::size_t next = 0;
  const ISC_STATUS* vector = nullptr;
  const ISC_STATUS* expectedCursor = nullptr;
  std::size_t calls = 0;
};

Script script;

// Yields the scripted messages one per call, like the library: the text with its NUL, and the
// cursor moved on while the vector lasts. The call
// that returns 0 writes an empty text or leaves the buffer as it was.
ISC_LONG IBAPI_CALL FakeInterprete(ISC_SCHAR* buffer, const ISC_STATUS** cursor) {
  Require(*cursor == script.expectedCursor, "the routine hands back the cursor as left");
  ++script.calls;
  if (script.endless && script.next == script.messages.size()) {
    if (script.messages.empty()) {
      return 1;
    }
    script.next = 0;
  }
  if (script.next == script.messages.size()) {
    if (script.finalWritesEmpty) {
      buffer[0] = '\0';
    }
    return 0;
  }
  // The first call fills the whole 1024 bytes, so a smaller buffer shows as an overflow; the
  // later calls are handed the same buffer.
  if (script.next == 0) {
    std::fill(buffer, buffer + fuzz::InterpreteBufferSize, 'X');
  }
  const std::string& message = script.messages[script.next++];
  std::memcpy(buffer, message.data(), message.size());
  buffer[message.size()] = '\0';
  if (*cursor + 2 < script.vector + StatusVectorLength) {
    *cursor += 2;
  }
  script.expectedCursor = *cursor;
  return static_cast<ISC_LONG>(std::max<std::size_t>(message.size(), 1));
}

// Decodes the input into a message sequence. The first byte's low bit says whether the final
// call writes an empty text, its next bit whether the formatter never ends (it yields the
// sequence over and over); then each operation byte adds messages:
//   0: one message of the next byte's length, its bytes from the input (NUL bytes included);
//   1: the previous message again, 1 to 256 times;
//   2: one 255-byte message of a single byte value;
//   3: one empty message;
//   4: 1 to 4096 generated messages cycling through a set of 1 to 256 texts.
void Decode(fuzz::Input& input) {
  script = Script{};
  const std::uint8_t flags = input.Byte();
  script.finalWritesEmpty = (flags & 1) != 0;
  script.endless = (flags & 2) != 0;
  std::vector<std::string>& messages = script.messages;
  while (!input.Empty() && messages.size() < MaxMessages) {
    switch (input.Byte() % 5) {
      case 0:
        messages.push_back(input.Bytes(input.Byte()));
        break;
      case 1: {
        const std::string previous = messages.empty() ? std::string() : messages.back();
        messages.insert(messages.end(), std::size_t{input.Byte()} + 1, previous);
        break;
      }
      case 2:
        messages.emplace_back(MaxMessageLength, static_cast<char>(input.Byte()));
        break;
      case 3:
        messages.emplace_back();
        break;
      default: {
        const std::size_t count = input.Word() % 4096 + 1;
        const std::size_t texts = std::size_t{input.Byte()} + 1;
        for (std::size_t i = 0; i < count; ++i) {
          messages.push_back("message " + std::to_string(i % texts));
        }
        break;
      }
    }
  }
  if (messages.size() > MaxMessages) {
    messages.resize(MaxMessages);
  }
}

std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// The texts that the formatter leaves in the buffer, call by call, and whether the last of
// them came with a non-zero result (more to come), over at most `calls` calls.
std::vector<std::string> BufferTexts(const Script& s, std::size_t calls, bool& more) {
  std::vector<std::string> texts;
  std::string buffer;
  std::size_t next = 0;
  more = false;
  while (texts.size() < calls) {
    if (next == s.messages.size() && s.endless && s.messages.empty()) {
      texts.push_back(buffer);  // returns 1 and leaves the buffer as it was
      more = true;
      continue;
    }
    if (next == s.messages.size() && s.endless) {
      next = 0;
    }
    if (next == s.messages.size()) {
      texts.push_back(s.finalWritesEmpty ? std::string() : buffer);
      more = false;
      break;
    }
    buffer = UpToNul(s.messages[next++]);
    texts.push_back(buffer);
    more = true;
  }
  return texts;
}

// The joining rule, stated as a whole-sequence transformation: the texts the formatter leaves
// in the buffer, after an empty start, with runs of equal texts kept once; the empty start
// dropped; the rest joined with CR LF. Cut short: after the call that takes the joined text to
// the length bound, or at the bound of calls, when the formatter still had more; the left-out
// line then ends the text, on a line of its own.
std::string Model(const Script& s) {
  bool more = false;
  const std::vector<std::string> calls = BufferTexts(s, MaxInterpreteCalls, more);
  std::string joined;
  std::string previous;
  bool cut = more;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] != previous) {
      previous = calls[i];
      joined += (joined.empty() ? "" : "\r\n") + calls[i];
    }
    const bool last = i + 1 == calls.size();
    if (joined.size() >= MaxTextLength && !(last && !more)) {
      cut = true;
      break;
    }
  }
  if (cut) {
    return joined + (joined.empty() ? "" : "\r\n") + dbroutines::StatusTextLeftOutLine;
  }
  return joined.empty() ? "The client library reported a failure without a message" : joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  Decode(input);
  ibprocs::isc_interprete = &FakeInterprete;
  StatusVector status = {1, client_codes::isc_io_error, 0};
  script.vector = status;
  script.expectedCursor = status;

  std::string raised;
  bool thrown = false;
  try {
    dbroutines::RaiseStatusError(status);
  } catch (const Exception& error) {
    thrown = true;
    raised = error.Message();
  }
  Require(thrown, "RaiseStatusError raises Exception");
  Require(script.calls <= MaxInterpreteCalls, "the formatter is called at most 10000 times");
  const std::string& leftOut = dbroutines::StatusTextLeftOutLine;
  const bool cut = raised.size() >= leftOut.size() &&
                   raised.compare(raised.size() - leftOut.size(), leftOut.size(), leftOut) == 0;
  Require(cut || script.next == script.messages.size(), "every message is read");
  fuzz::RequireEqual(raised, Model(script), "the raised text follows the joining rule");
  return 0;
}
