// The database routines: each builds its buffers, makes one client call and reads its answer.
#include "DbRoutines.h"

#include <cstring>

#include "ConnectionState.h"
#include "Exception.h"
#include "ibprocs.h"

namespace Unit1 {

namespace {

// Lengths inside the parameter buffer and the result buffer are single bytes.
constexpr std::size_t MaxTextLength = 255;

// The Firebird client formats into a buffer it takes to be 1024 bytes long, so the message
// buffer is that large even though a message is promised to fit in 256.
constexpr std::size_t MessageBufferSize = 1024;

constexpr short InfoBufferSize = 1024;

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

std::size_t LengthAt(const char* result, std::size_t position) {
  return static_cast<unsigned char>(result[position]);
}

}  // namespace

void RaiseStatusError(const ISC_STATUS* status) {
  char buffer[MessageBufferSize] = {};
  const ISC_STATUS* cursor = status;
  std::string text;
  std::string previous;
  for (;;) {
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

  char parameters[1024] = {};
  std::size_t at = 0;
  parameters[at++] = static_cast<char>(isc_dpb_version1);
  parameters[at++] = static_cast<char>(isc_dpb_user_name);
  parameters[at++] = static_cast<char>(userName.size());
  std::memcpy(parameters + at, userName.data(), userName.size());
  at += userName.size();
  parameters[at++] = static_cast<char>(isc_dpb_password);
  parameters[at++] = static_cast<char>(password.size());
  std::memcpy(parameters + at, password.data(), password.size());
  at += password.size();

  isc_db_handle handle = 0;
  StatusVector status;
  if (ibprocs::isc_attach_database(status, 0, name, &handle, static_cast<short>(at), parameters) !=
      0) {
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
  const std::size_t versionLength = LengthAt(result, 4);
  result[5 + versionLength] = '\0';
  return std::string(result + 5);
}

std::string GetDatabaseSite() {
  char result[InfoBufferSize];
  QueryDatabaseInfo(isc_info_db_id, result);
  const std::size_t fileNameLength = LengthAt(result, 4);
  const std::size_t siteLength = LengthAt(result, 5 + fileNameLength);
  result[6 + fileNameLength + siteLength] = '\0';
  return std::string(result + 6 + fileNameLength);
}

}  // namespace Unit1
