// Fuzzes GetDatabaseVersion and GetDatabaseSite with result buffers of the fuzzer's choosing:
// the text must be the item's string up to its first 0 byte, read only within the item's own
// length and string count, or the routine must say the text is missing; and the routines must
// stay inside the buffer (AddressSanitizer reports any access outside it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbroutines/ConnectionState.h"
#include "dbroutines/DbRoutines.h"
#include "fuzz/FuzzSupport.h"
#include "ibprocs/ibprocs.h"
#include "interface/ClientCodes.h"
#include "sysutils/Exception.h"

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
  Require(handle == &dbroutines::DatabaseHandle, "the stored handle is queried by address");
  Require(itemLength == 1, "one item is asked for");
  Require(static_cast<unsigned char>(items[0]) == call.expectedItem, "the routine's own item");
  Require(bufferLength == ResultBufferSize, "the result buffer is 1024 bytes");
  if (call.refuse) {
    status[0] = 1;
    status[1] = client_codes::isc_lock_conflict;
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

// What the routine must return for the string `index` of `item`'s answer, or `missing` as the
// raised text. The answer: item byte, 2-byte little-endian length, then that much data (never
// past the buffer): a count byte and length-prefixed strings.
struct Expected {
  std::string text;
  std::string raised;
};

Expected Model(const std::string& answer, unsigned char item, std::size_t index,
               const char* missing) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(answer[at]); };
  const std::size_t length = byte(1) | (std::size_t{byte(2)} << 8);
  const std::string data = answer.substr(3, std::min(length, answer.size() - 3));
  if (byte(0) != item || data.empty() || static_cast<unsigned char>(data[0]) <= index) {
    return {"", missing};
  }
  std::size_t at = 1;
  std::vector<std::string> strings;
  while (strings.size() <= index) {
    if (at >= data.size()) {
      return {"", missing};
    }
    const std::size_t size = static_cast<unsigned char>(data[at]);
    if (at + 1 + size > data.size()) {
      return {"", missing};
    }
    strings.push_back(data.substr(at + 1, size));
    at += 1 + size;
  }
  const std::string& found = strings[index];
  return {found.substr(0, found.find('\0')), ""};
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
  dbroutines::DatabaseHandle = 0x1001;

  std::string text;
  std::string raised;
  try {
    text = site ? dbroutines::GetDatabaseSite() : dbroutines::GetDatabaseVersion();
  } catch (const Exception& error) {
    raised = error.Message();
  }
  Require(call.calls == 1, "exactly one query per routine");
  if (call.refuse) {
    fuzz::RequireEqual(raised, "information refused", "a refusal raises the library's text");
    return 0;
  }
  const Expected expected =
      site ? Model(call.answer, isc_info_db_id, 1, dbroutines::SiteMissingText)
           : Model(call.answer, isc_info_version, 0, dbroutines::VersionMissingText);
  fuzz::RequireEqual(raised, expected.raised, "a text missing from the answer is reported");
  fuzz::RequireEqual(text, expected.text, "the text is the item's string up to its first 0 byte");
  return 0;
}
