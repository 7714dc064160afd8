// The database routines: each builds its buffers, makes one client call and reads its answer.
#include "dbroutines/DbRoutines.h"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "dbroutines/ConnectionState.h"
#include "ibprocs/ibprocs.h"
#include "interface/InfoAnswer.h"
#include "interface/ParameterBuffer.h"
#include "sysutils/Exception.h"

namespace dbroutines {

namespace {

// Lengths inside the parameter buffer and the result buffer are single bytes.
constexpr std::size_t MaxTextLength = 255;

// The Firebird client formats into a buffer it takes to be 1024 bytes long, so the message
// buffer is that large even though a message is promised to fit in 256.
constexpr std::size_t MessageBufferSize = 1024;

constexpr short InfoBufferSize = 1024;

// A library whose formatter never says that the vector is done would keep the loop below
// going for ever. A vector of 20 words yields at most ten messages, so these bounds are far
// above any real one; past either, the text ends with StatusTextLeftOutLine.
constexpr int MaxInterpreteCalls = 10000;
constexpr std::size_t MaxStatusTextLength = 32 * 1024;

void RefuseIfTooLong(const std::string& value, const char* what) {
  if (value.size() > MaxTextLength) {
    throw Exception(std::string("The ") + what + " is too long: it may be at most 255 bytes.");
  }
}

// Queries one item of the attached database into `result`, which is zeroed first so that
// nothing stale is ever read from it.
void QueryDatabaseInfo(unsigned char item, char (&result)[InfoBufferSize]) {
  const char items[1] = {static_cast<char>(item)};
  std::memset(result, 0, sizeof result);
  StatusVector status;
  if (ibprocs::isc_database_info(status, &DatabaseHandle, 1, items, InfoBufferSize, result) != 0) {
    RaiseStatusError(status);
  }
}

// The string at `index` of `item`'s answer in `result`, cut at its first 0 byte. The answer
// is laid out as isc_database_info writes each item: the item byte, a 2-byte little-endian
// length of the data that follows, then the data: a count byte and that many strings, each a
// length byte and its bytes. Only bytes inside that data are read, and only strings the count
// promises. Raises Exception with `missing` when the answer is for another item, or when its
// count or its lengths end before that string does (the engine cuts a long answer short and
// still counts the strings it left out).
std::string CountedString(const char (&result)[InfoBufferSize], unsigned char item,
                          std::size_t index, const char* missing) {
  buffers::InfoAnswerReader answer(
      std::span(reinterpret_cast<const unsigned char*>(result), sizeof result));
  const std::optional<buffers::InfoItem> first = answer.Next();
  if (!first || first->Code != item) {
    throw Exception(missing);
  }
  const std::optional<buffers::CountedStrings> strings = buffers::ReadCountedStrings(first->Data);
  if (!strings || index >= strings->Texts.size()) {
    throw Exception(missing);
  }
  const std::string_view text = strings->Texts[index];
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace

void RaiseStatusError(const ISC_STATUS* status) {
  char buffer[MessageBufferSize] = {};
  const ISC_STATUS* cursor = status;
  std::string text;
  std::string previous;
  for (int calls = 1;; ++calls) {
    const ISC_LONG more = ibprocs::isc_interprete(buffer, &cursor);
    const std::string current(buffer, strnlen(buffer, sizeof buffer));
    if (current != previous) {
      previous = current;
      if (!text.empty()) {
        text += "\r\n";
      }
      text += current;
    }
    if (more == 0) {
      break;
    }
    if (calls == MaxInterpreteCalls || text.size() >= MaxStatusTextLength) {
      text += text.empty() ? "" : "\r\n";
      text += StatusTextLeftOutLine;
      break;
    }
  }
  if (text.empty()) {
    text = "The client library reported a failure without a message";
  }
  throw Exception(text);
}

isc_db_handle AttachDatabase(const std::string& path, const std::string& userName,
                             const std::string& password) {
  RefuseIfTooLong(path, "database path");
  RefuseIfTooLong(userName, "user name");
  RefuseIfTooLong(password, "password");

  char name[MaxTextLength + 1];
  std::memcpy(name, path.data(), path.size());
  name[path.size()] = '\0';

  buffers::ParameterBuffer parameters;
  parameters.AddText(isc_dpb_user_name, userName);
  parameters.AddText(isc_dpb_password, password);
  const std::string& bytes = parameters.Bytes();

  isc_db_handle handle = 0;
  StatusVector status;
  if (ibprocs::isc_attach_database(status, 0, name, &handle, static_cast<short>(bytes.size()),
                                   bytes.data()) != 0) {
    RaiseStatusError(status);
  }
  return handle;
}

isc_tr_handle StartTransaction(TTransactionBlock* block) {
  isc_tr_handle handle = 0;
  StatusVector status;
  if (ibprocs::isc_start_multiple(status, &handle, 1, block) != 0) {
    RaiseStatusError(status);
  }
  return handle;
}

std::string GetDatabaseVersion() {
  char result[InfoBufferSize];
  QueryDatabaseInfo(isc_info_version, result);
  return CountedString(result, isc_info_version, 0, VersionMissingText);
}

std::string GetDatabaseSite() {
  char result[InfoBufferSize];
  QueryDatabaseInfo(isc_info_db_id, result);
  // The database file name comes first, the site second.
  return CountedString(result, isc_info_db_id, 1, SiteMissingText);
}

}  // namespace dbroutines
