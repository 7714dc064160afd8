// Fuzzes AttachDatabase with paths, user names and passwords of 0 to 300 bytes: each attach is
// either refused with nothing sent to the library, or sends exactly the name and parameter
// buffer that the interface lays down.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbroutines/DbRoutines.h"
#include "fuzz/FuzzSupport.h"
#include "ibprocs/ibprocs.h"
#include "interface/ClientCodes.h"
#include "sysutils/Exception.h"

namespace {

using fuzz::Require;

constexpr std::size_t MaxLength = 255;
constexpr std::size_t NameBufferSize = 256;
constexpr isc_db_handle IssuedHandle = 0x2002;

// What the fake isc_attach_database received.
struct Received {
  int calls = 0;
  bool refuse = false;
  short nameLength = -1;
  std::string name;
  isc_db_handle handleAtCall = 1;
  std::string parameters;
};

Received received;

// Records the call. The name is read up to its NUL, which must lie within the routine's
// 256-byte name buffer; exactly the passed number of parameter bytes is read.
ISC_STATUS IBAPI_CALL FakeAttach(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                                 isc_db_handle* handle, short parameterLength,
                                 const ISC_SCHAR* parameters) {
  ++received.calls;
  Require(status != nullptr && handle != nullptr, "a status vector and a handle are passed");
  const std::size_t nameEnd = strnlen(name, NameBufferSize);
  Require(nameEnd < NameBufferSize, "the name ends with a NUL within 256 bytes");
  received.nameLength = nameLength;
  received.name.assign(name, nameEnd);
  received.handleAtCall = *handle;
  Require(parameterLength >= 0, "the parameter length is not negative");
  received.parameters.assign(parameters, static_cast<std::size_t>(parameterLength));
  if (received.refuse) {
    status[0] = 1;
    status[1] = client_codes::isc_io_error;
    status[2] = 0;
    return status[1];
  }
  *handle = IssuedHandle;
  return 0;
}

// A text of 0 to 300 bytes: its length from two input bytes, its bytes from the input and,
// once that runs out, a fixed pattern.
std::string Text(fuzz::Input& input) {
  const std::size_t length = input.Word() % 301;
  std::string text = input.Bytes(length);
  while (text.size() < length) {
    text += static_cast<char>('a' + text.size() % 26);
  }
  return text;
}

// The parameter buffer the interface lays down for a user name and password.
std::string ExpectedParameters(const std::string& user, const std::string& password) {
  std::string expected;
  expected += static_cast<char>(isc_dpb_version1);
  expected += static_cast<char>(isc_dpb_user_name);
  expected += static_cast<char>(user.size());
  expected += user;
  expected += static_cast<char>(isc_dpb_password);
  expected += static_cast<char>(password.size());
  expected += password;
  return expected;
}

// Where two byte strings first differ; the parameter bytes hold a password, so a mismatch is
// reported by position, not by content.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    ++i;
  }
  return i;
}

}  // namespace

// The first byte's low bit makes the library refuse; then the path, user name and password.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  received = Received{};
  received.refuse = (input.Byte() & 1) != 0;
  const std::string path = Text(input);
  const std::string user = Text(input);
  const std::string password = Text(input);
  ibprocs::isc_attach_database = &FakeAttach;
  ibprocs::isc_interprete = &fuzz::OneMessageFormatter::Interprete;
  fuzz::OneMessageFormatter::Reset("attachment refused");

  isc_db_handle handle = 0;
  std::string raised;
  bool thrown = false;
  try {
    handle = dbroutines::AttachDatabase(path, user, password);
  } catch (const Exception& error) {
    thrown = true;
    raised = error.Message();
  }

  if (path.size() > MaxLength || user.size() > MaxLength || password.size() > MaxLength) {
    Require(thrown, "a text over 255 bytes is refused");
    Require(received.calls == 0, "a refused text sends nothing to the library");
    // The first text over the limit, in argument order, is named; the password never is.
    const char* what = path.size() > MaxLength   ? "database path"
                       : user.size() > MaxLength ? "user name"
                                                 : "password";
    fuzz::RequireEqual(raised,
                       std::string("The ") + what + " is too long: it may be at most 255 bytes.",
                       "the refusal names the text that is too long, and only that");
    return 0;
  }
  Require(received.calls == 1, "an acceptable attach calls the library once");
  Require(received.nameLength == 0, "the name length is 0: the name ends at its NUL");
  fuzz::RequireEqual(received.name, path.substr(0, path.find('\0')),
                     "the name is the path up to its first NUL");
  Require(received.handleAtCall == 0, "the handle holds 0 at the call");
  const std::string expected = ExpectedParameters(user, password);
  if (received.parameters != expected) {
    std::fprintf(stderr,
                 "parameter buffer: %zu bytes sent, %zu expected, first difference at %zu\n",
                 received.parameters.size(), expected.size(),
                 FirstDifference(received.parameters, expected));
    Require(false, "the parameter buffer holds exactly the user name and password items");
  }
  if (received.refuse) {
    fuzz::RequireEqual(raised, "attachment refused", "a refusal raises the library's text");
  } else {
    Require(!thrown, "an accepted attach raises nothing");
    Require(handle == IssuedHandle, "the routine returns the handle the library issued");
  }
  return 0;
}
