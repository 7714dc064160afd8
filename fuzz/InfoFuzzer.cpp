// Fuzzes GetDatabaseVersion and GetDatabaseSite with result buffers of the fuzzer's choosing:
// the text must be the bytes at the item's positions up to the first 0 byte, and the routines
// must stay inside the buffer (AddressSanitizer reports any access outside it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ConnectionState.h"
#include "DbRoutines.h"
#include "Exception.h"
#include "FuzzSupport.h"
#include "ibprocs.h"

namespace {

using fuzz::Require;

constexpr short ResultBufferSize = 1024;

// What the fake isc_database_info writes and what it was asked.
struct Call {
  unsigned char expectedItem = 0;
  bool refuse = false;
  std::string answer;  // the bytes written into the whole result buffer
  int calls = 0;
};

Call call;

// Checks the request, then fills every byte of the result buffer it was given with the
// scripted answer, or refuses with a status vector.
ISC_STATUS IBAPI_CALL FakeDatabaseInfo(ISC_STATUS* status, isc_db_handle* handle, short itemLength,
                                       const ISC_SCHAR* items, short bufferLength,
                                       ISC_SCHAR* buffer) {
  ++call.calls;
  Require(status != nullptr, "a status vector is passed");
  Require(handle == &Unit1::DatabaseHandle, "the stored handle is queried by address");
  Require(itemLength == 1, "one item is asked for");
  Require(static_cast<unsigned char>(items[0]) == call.expectedItem, "the routine's own item");
  Require(bufferLength == ResultBufferSize, "the result buffer is 1024 bytes");
  if (call.refuse) {
    status[0] = 1;
    status[1] = 335544345;
    status[2] = 0;
    return status[1];
  }
  std::copy(call.answer.begin(), call.answer.end(), buffer);
  return 0;
}

// The whole result buffer: the input's bytes, repeated to fill 1024 bytes (zeros when empty).
std::string FillBuffer(const std::string& bytes) {
  std::string answer(ResultBufferSize, '\0');
  for (std::size_t i = 0; !bytes.empty() && i < answer.size(); ++i) {
    answer[i] = bytes[i % bytes.size()];
  }
  return answer;
}

// The string of `length` bytes at `position` of the answer, up to its first 0 byte.
std::string StringAt(const std::string& answer, std::size_t position, std::size_t length) {
  const std::string bytes = answer.substr(position, length);
  return bytes.substr(0, bytes.find('\0'));
}

std::size_t LengthAt(const std::string& answer, std::size_t position) {
  return static_cast<unsigned char>(answer[position]);
}

}  // namespace

// The first byte picks the item (low bit: site) and whether the library refuses (next bit);
// the rest is the result buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t flags = input.Byte();
  const bool site = (flags & 1) != 0;
  call = Call{};
  call.expectedItem = site ? isc_info_db_id : isc_info_version;
  call.refuse = (flags & 2) != 0;
  call.answer = FillBuffer(input.Rest());
  ibprocs::isc_database_info = &FakeDatabaseInfo;
  ibprocs::isc_interprete = &fuzz::OneMessageFormatter::Interprete;
  fuzz::OneMessageFormatter::Reset("information refused");
  Unit1::DatabaseHandle = 0x1001;

  std::string text;
  std::string raised;
  try {
    text = site ? Unit1::GetDatabaseSite() : Unit1::GetDatabaseVersion();
  } catch (const Exception& error) {
    raised = error.Message();
  }
  Require(call.calls == 1, "exactly one query per routine");
  if (call.refuse) {
    fuzz::RequireEqual(raised, "information refused", "a refusal raises the library's text");
    return 0;
  }
  fuzz::RequireEqual(raised, "", "an answered query raises nothing");
  const std::string& answer = call.answer;
  const std::size_t firstLength = LengthAt(answer, 4);
  const std::string expected =
      site ? StringAt(answer, 6 + firstLength, LengthAt(answer, 5 + firstLength))
           : StringAt(answer, 5, firstLength);
  fuzz::RequireEqual(text, expected, "the text is the item's string up to its first 0 byte");
  return 0;
}
