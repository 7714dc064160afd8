// Calling conventions of the client interface on Windows: stdcall, and cdecl for the one
// variadic call (a callee cannot clear a variable number of arguments). Included through
// "platform/CallingConvention.h".
#pragma once

#include <type_traits>

#define IBAPI_CALL __stdcall
#define IBAPI_CALL_VARIADIC __cdecl

// On 32-bit Windows stdcall is a convention of its own, so a function type carrying it is a
// type of its own: a build where the interface's calls fell back to the C convention fails.
static_assert(sizeof(void*) != 4 || !std::is_same_v<void(IBAPI_CALL*)(int), void (*)(int)>,
              "the interface's calls are stdcall on 32-bit Windows");
static_assert(std::is_same_v<void(IBAPI_CALL_VARIADIC*)(int, ...), void (*)(int, ...)>,
              "the variadic call keeps the C convention");
