// A scriptable stand-in for the client library: records what each call receives and answers
// as the test has scripted it, keeping the interface's contract.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "clientlib/standin/StandinControl.h"
#include "interface/ClientCodes.h"

namespace {

constexpr ISC_STATUS BadHandleCode = client_codes::isc_bad_db_handle;
constexpr ISC_STATUS BadHandleStatus = 1;

struct State {
  State();
  ISC_STATUS results[3] = {0, 0, 0};
  std::deque<std::uint32_t> handles;
  std::uint32_t nextHandle = 0x1001;
  std::vector<std::uint32_t> issuedDatabases;
  std::map<unsigned char, std::string> info;
  std::map<unsigned char, ISC_STATUS> infoResults;
  std::vector<std::string> messages;
  std::size_t nextMessage = 0;
  bool finalWritesEmpty = false;
  bool interpreteEndless = false;
  std::vector<StandinAttachRecord> attaches;
  std::deque<std::vector<std::int64_t>> queuedAttaches;
  int detaches = 0;
  std::vector<StandinStartRecord> starts;
  std::vector<StandinInfoRecord> infos;
  int interpreteCalls = 0;
  const ISC_STATUS* firstCursor = nullptr;
};

State& state() {
  static State instance;
  return instance;
}

State::State() {
  info[isc_info_version] = StandinInfoAnswer(isc_info_version, {"SI-V1.0 Stand-in"});
  info[isc_info_db_id] = StandinInfoAnswer(isc_info_db_id, {"/stand-in/database.gdb", "stand-in"});
}

std::uint32_t IssueHandle(State& s) {
  if (!s.handles.empty()) {
    const std::uint32_t handle = s.handles.front();
    s.handles.pop_front();
    return handle;
  }
  return s.nextHandle++;
}

bool IsIssuedDatabase(const State& s, isc_db_handle handle) {
  return handle != 0 && std::find(s.issuedDatabases.begin(), s.issuedDatabases.end(), handle) !=
                            s.issuedDatabases.end();
}

// Fills `status` as a failure and, when the test scripted no messages, queues the library's
// own text for it.
ISC_STATUS Fail(ISC_STATUS* status, ISC_STATUS result, const char* ownMessage) {
  State& s = state();
  if (status != nullptr) {
    status[0] = 1;
    status[1] = result == BadHandleStatus ? BadHandleCode : result;
    status[2] = 0;
  }
  if (ownMessage != nullptr && s.messages.size() == s.nextMessage) {
    s.messages.emplace_back(ownMessage);
  }
  return result;
}

void Succeed(ISC_STATUS* status) {
  if (status != nullptr) {
    status[0] = 1;
    status[1] = 0;
    status[2] = 0;
  }
}

}  // namespace

extern "C" {

// ---- Controls -------------------------------------------------------------------------------

void standin_reset() { state() = State{}; }

void standin_script_result(StandinCall call, ISC_STATUS result) { state().results[call] = result; }

void standin_script_info_result(unsigned char item, ISC_STATUS result) {
  state().infoResults[item] = result;
}

void standin_script_handle(std::uint32_t handle) { state().handles.push_back(handle); }

void standin_script_info(unsigned char item, const char* bytes, int length) {
  state().info[item].assign(bytes, static_cast<std::size_t>(length));
}

void standin_script_message(const char* text, int length) {
  state().messages.emplace_back(text, std::min(static_cast<std::size_t>(length), std::size_t{255}));
}

void standin_script_final_empty(int writesEmpty) { state().finalWritesEmpty = writesEmpty != 0; }

void standin_script_interprete_endless(int endless) { state().interpreteEndless = endless != 0; }

void standin_queue_attach_codes(const std::int64_t* codes, int count) {
  state().queuedAttaches.emplace_back(codes, codes + std::max(count, 0));
}

int standin_detach_count() { return state().detaches; }

int standin_attach_count() { return static_cast<int>(state().attaches.size()); }
const StandinAttachRecord* standin_attach_record(int index) { return &state().attaches.at(index); }
int standin_start_count() { return static_cast<int>(state().starts.size()); }
const StandinStartRecord* standin_start_record(int index) { return &state().starts.at(index); }
int standin_info_count() { return static_cast<int>(state().infos.size()); }
const StandinInfoRecord* standin_info_record(int index) { return &state().infos.at(index); }
int standin_interprete_count() { return state().interpreteCalls; }
const ISC_STATUS* standin_interprete_first_cursor() { return state().firstCursor; }

}  // extern "C"

// ---- The answers of the 26 entry points ------------------------------------------------------
//
// Every export but the variadic one is generated from its row in EntryPoints.def (at the end of
// this file) and hands its arguments to Answer<Row::name>. The calls that the program makes
// have hand-written answers below; every other row gets the generic one.

namespace {

#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) name,
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) name,
enum class Row {
#include "interface/EntryPoints.def"
};

// The answer of row R to a call with these arguments: the generic one, defined below, unless
// the row has a hand-written one.
template <Row R, typename Result, typename First, typename... Rest>
Result Answer(First first, Rest... rest);

// ---- The calls the program makes ------------------------------------------------------

template <>
ISC_STATUS Answer<Row::isc_attach_database, ISC_STATUS>(ISC_STATUS* status, short nameLength,
                                                        const char* name, isc_db_handle* handle,
                                                        short parameterLength,
                                                        const char* parameters) {
  State& s = state();
  StandinAttachRecord record{};
  record.Status = status;
  record.NameLength = nameLength;
  const char* end = static_cast<const char*>(std::memchr(name, '\0', sizeof record.Name));
  record.NameTerminated = end != nullptr;
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - name) : 0;
  std::memcpy(record.Name, name, length);
  record.HandleAtCall = *handle;
  record.ParameterLength = parameterLength;
  std::memcpy(record.Parameters, parameters,
              std::clamp<std::size_t>(static_cast<std::size_t>(parameterLength), 0, 1024));
  s.attaches.push_back(record);

  if (*handle != 0) {
    return Fail(status, BadHandleStatus, "invalid database handle (no active connection)");
  }
  if (!s.queuedAttaches.empty()) {
    const std::vector<std::int64_t> codes = std::move(s.queuedAttaches.front());
    s.queuedAttaches.pop_front();
    if (!codes.empty()) {
      // isc_arg_gds and a code for each, then the end tag, within the vector's 20 words.
      std::size_t at = 0;
      for (std::size_t i = 0; i < codes.size() && at + 3 <= StatusVectorLength; ++i) {
        status[at++] = 1;
        status[at++] = static_cast<ISC_STATUS>(codes[i]);
      }
      status[at] = 0;
      return static_cast<ISC_STATUS>(codes.front());
    }
  } else if (s.results[StandinAttach] != 0) {
    return Fail(status, s.results[StandinAttach], nullptr);
  }
  *handle = IssueHandle(s);
  s.issuedDatabases.push_back(*handle);
  Succeed(status);
  return 0;
}

template <>
ISC_STATUS Answer<Row::isc_detach_database, ISC_STATUS>(ISC_STATUS* status, isc_db_handle* handle) {
  State& s = state();
  const auto issued = std::find(s.issuedDatabases.begin(), s.issuedDatabases.end(), *handle);
  if (*handle == 0 || issued == s.issuedDatabases.end()) {
    return Fail(status, BadHandleStatus, "invalid database handle (no active connection)");
  }
  s.issuedDatabases.erase(issued);
  ++s.detaches;
  *handle = 0;
  Succeed(status);
  return 0;
}

template <>
ISC_STATUS Answer<Row::isc_start_multiple, ISC_STATUS>(ISC_STATUS* status, isc_tr_handle* handle,
                                                       short count, void* blocks) {
  State& s = state();
  StandinStartRecord record{};
  record.Status = status;
  record.HandleAtCall = *handle;
  record.Count = count;
  const auto* block = static_cast<const TTransactionBlock*>(blocks);
  record.HasBlock = block != nullptr;
  if (block != nullptr) {
    record.BlockDatabaseHandleAddress = block->DatabaseHandleAddress;
    record.BlockDatabaseHandle =
        block->DatabaseHandleAddress != nullptr ? *block->DatabaseHandleAddress : 0;
    record.BlockParameterLength = block->ParameterLength;
    record.BlockParameters = block->Parameters;
  }
  s.starts.push_back(record);

  if (count < 1 || block == nullptr) {
    return Fail(status, BadHandleStatus, "invalid parameter to transaction start");
  }
  if (!IsIssuedDatabase(s, record.BlockDatabaseHandle)) {
    return Fail(status, BadHandleStatus, "invalid database handle (no active connection)");
  }
  if (s.results[StandinStartMultiple] != 0) {
    return Fail(status, s.results[StandinStartMultiple], nullptr);
  }
  *handle = IssueHandle(s);
  Succeed(status);
  return 0;
}

template <>
ISC_STATUS Answer<Row::isc_database_info, ISC_STATUS>(ISC_STATUS* status, isc_db_handle* handle,
                                                      short itemLength, const char* items,
                                                      short bufferLength, char* buffer) {
  State& s = state();
  StandinInfoRecord record{};
  record.Status = status;
  record.DatabaseHandleAddress = handle;
  record.DatabaseHandle = *handle;
  record.ItemLength = itemLength;
  std::memcpy(
      record.Items, items,
      std::clamp<std::size_t>(static_cast<std::size_t>(itemLength), 0, sizeof record.Items));
  record.BufferLength = bufferLength;
  s.infos.push_back(record);

  if (!IsIssuedDatabase(s, *handle)) {
    return Fail(status, BadHandleStatus, "invalid database handle (no active connection)");
  }
  const unsigned char item = itemLength > 0 ? static_cast<unsigned char>(items[0]) : 0;
  if (s.results[StandinDatabaseInfo] != 0) {
    return Fail(status, s.results[StandinDatabaseInfo], nullptr);
  }
  if (const auto failure = s.infoResults.find(item);
      failure != s.infoResults.end() && failure->second != 0) {
    return Fail(status, failure->second, nullptr);
  }
  const auto found = s.info.find(item);
  const std::string answer = found != s.info.end() ? found->second : std::string("\x01", 1);
  std::memcpy(buffer, answer.data(),
              std::min(answer.size(), static_cast<std::size_t>(std::max<short>(bufferLength, 0))));
  Succeed(status);
  return 0;
}

template <>
ISC_LONG Answer<Row::isc_interprete, ISC_LONG>(char* buffer, const ISC_STATUS** cursor) {
  State& s = state();
  if (s.interpreteCalls++ == 0) {
    s.firstCursor = *cursor;
  }
  if (s.interpreteEndless && s.nextMessage == s.messages.size()) {
    if (s.messages.empty()) {
      return 1;
    }
    s.nextMessage = 0;
  }
  if (s.nextMessage < s.messages.size()) {
    const std::string& message = s.messages[s.nextMessage++];
    std::memcpy(buffer, message.data(), message.size());
    buffer[message.size()] = '\0';
    return static_cast<ISC_LONG>(std::max<std::size_t>(message.size(), 1));
  }
  if (s.finalWritesEmpty) {
    buffer[0] = '\0';
  }
  return 0;
}

// ---- Resolved by the program but never called: each refuses if it ever is -----------------

ISC_STATUS Unsupported(ISC_STATUS* status) {
  return Fail(status, BadHandleStatus, "not supported by the stand-in client library");
}

// A call with a status vector refuses in the library's way; isc_free frees nothing and returns
// 0; the date conversions leave their output as it was.
template <Row R, typename Result, typename First, typename... Rest>
Result Answer([[maybe_unused]] First first, Rest...) {
  // Reached for a row answered by hand only when that answer's parameters no longer match
  // the row's: the export would then refuse instead of answering as scripted.
  static_assert(R != Row::isc_attach_database && R != Row::isc_interprete &&
                    R != Row::isc_start_multiple && R != Row::isc_database_info &&
                    R != Row::isc_detach_database,
                "a hand-written answer's parameters differ from its row in EntryPoints.def");
  if constexpr (std::is_same_v<First, ISC_STATUS*>) {
    return Unsupported(first);
  } else if constexpr (!std::is_void_v<Result>) {
    return 0;
  }
}

}  // namespace

extern "C" {

#define IBAPI_ENTRY_POINT(name, result, parameters, arguments, message) \
  result IBAPI_CALL name parameters { return Answer<Row::name, result> arguments; }
#define IBAPI_VARIADIC_ENTRY_POINT(name, result, parameters, message) \
  result IBAPI_CALL_VARIADIC name parameters;
#include "interface/EntryPoints.def"

// A variable argument list cannot be handed on; the program never starts a transaction this way.
ISC_STATUS IBAPI_CALL_VARIADIC isc_start_transaction(ISC_STATUS* status, isc_tr_handle*, short,
                                                     ...) {
  return Unsupported(status);
}

}  // extern "C"
