// Controls of the stand-in client library: how tests script its answers and read what each
// call received. Shared by the stand-in and the tests.
#pragma once

#include <cstdint>

#include "ClientInterface.h"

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
  unsigned char Items[16];  // the first ItemLength bytes, at most 16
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

int standin_attach_count();
const StandinAttachRecord* standin_attach_record(int index);
int standin_start_count();
const StandinStartRecord* standin_start_record(int index);
int standin_info_count();
const StandinInfoRecord* standin_info_record(int index);

// How often isc_interprete was called, and the cursor it was first handed.
int standin_interprete_count();
const ISC_STATUS* standin_interprete_first_cursor();

}  // extern "C"
