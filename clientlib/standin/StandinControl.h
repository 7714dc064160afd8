// Controls of the stand-in client library: how tests script its answers and read what each
// call received. Shared by the stand-in and the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "interface/ClientInterface.h"

extern "C" {

// The calls whose result a test can script.
enum StandinCall { StandinAttach = 0, StandinStartMultiple = 1, StandinDatabaseInfo = 2 };

// What isc_attach_database received.
struct StandinAttachRecord {
  const ISC_STATUS* Status;
  short NameLength;
  char Name[1024];      // the name up to its NUL, NUL-terminated here
  bool NameTerminated;  // a NUL was found within the first 1024 bytes
  isc_db_handle HandleAtCall;
  short ParameterLength;
  unsigned char Parameters[1024];  // the first ParameterLength bytes
};

// What isc_start_multiple received; the block's fields are read at the moment of the call.
struct StandinStartRecord {
  const ISC_STATUS* Status;
  isc_tr_handle HandleAtCall;
  short Count;
  bool HasBlock;
  const isc_db_handle* BlockDatabaseHandleAddress;
  isc_db_handle BlockDatabaseHandle;
  std::int32_t BlockParameterLength;
  const char* BlockParameters;
};

// What isc_database_info received.
struct StandinInfoRecord {
  const ISC_STATUS* Status;
  const isc_db_handle* DatabaseHandleAddress;
  isc_db_handle DatabaseHandle;
  short ItemLength;
  unsigned char Items[64];  // the first ItemLength bytes, at most 64
  short BufferLength;
};

// Forgets every script and record: all calls succeed, handles are issued from a counter,
// information items get the default answers, and isc_interprete yields nothing.
void standin_reset();

// Every later call of `call` returns `result`; a non-zero result fills the status vector as a
// failure whose messages are the scripted ones.
void standin_script_result(StandinCall call, ISC_STATUS result);

// Every later isc_database_info call for `item` returns `result` (0: answer as scripted).
void standin_script_info_result(unsigned char item, ISC_STATUS result);

// The next handle that a successful attach or start issues; once the scripted ones are used,
// distinct non-zero handles come from a counter.
void standin_script_handle(std::uint32_t handle);

// What a successful isc_database_info writes for `item` at the start of the result buffer
// (cut to the buffer's length).
void standin_script_info(unsigned char item, const char* bytes, int length);

// Appends one message that isc_interprete yields, in order, one per call. A message longer
// than 255 bytes is cut to 255.
void standin_script_message(const char* text, int length);

// Whether the call of isc_interprete that returns 0 writes an empty text (non-zero) or
// leaves the buffer as it was (0, the default).
void standin_script_final_empty(int writesEmpty);

// Non-zero: isc_interprete never returns 0, as a broken library's might not; it yields the
// scripted messages over and over (or, with none scripted, leaves the buffer as it was and
// returns 1). 0 (the default): it ends after the scripted messages.
void standin_script_interprete_endless(int endless);

// Queues the outcome of one later attach: the first attach not yet served by an earlier queued
// outcome fails with these `count` error codes in its status vector, or passes when `count` is
// 0. Attaches beyond the queue answer as standin_script_result says.
void standin_queue_attach_codes(const std::int64_t* codes, int count);

int standin_attach_count();
// How often isc_detach_database detached an attachment the stand-in had issued.
int standin_detach_count();
const StandinAttachRecord* standin_attach_record(int index);
int standin_start_count();
const StandinStartRecord* standin_start_record(int index);
int standin_info_count();
const StandinInfoRecord* standin_info_record(int index);

// How often isc_interprete was called, and the cursor it was first handed.
int standin_interprete_count();
const ISC_STATUS* standin_interprete_first_cursor();

}  // extern "C"

// One information item's answer as isc_database_info writes it: the item byte, the data's
// length as 2 bytes little-endian, then the data: a count byte (the number of `strings`
// unless `count` is given) and each string after its length byte; then the end item (1).
// Lengths are taken modulo 256, as the single length bytes hold them.
inline std::string StandinInfoAnswer(unsigned char item, std::initializer_list<std::string> strings,
                                     int count = -1) {
  std::string data(1,
                   static_cast<char>(count < 0 ? strings.size() : static_cast<std::size_t>(count)));
  for (const std::string& text : strings) {
    data += static_cast<char>(text.size() & 0xff);
    data += text;
  }
  std::string answer(1, static_cast<char>(item));
  answer += static_cast<char>(data.size() & 0xff);
  answer += static_cast<char>((data.size() >> 8) & 0xff);
  return answer + data + '\x01';
}
