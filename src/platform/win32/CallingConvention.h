// Calling conventions of the client interface on Windows: stdcall, and cdecl for the one
// variadic call (a callee cannot clear a variable number of arguments).
#pragma once

#define IBAPI_CALL __stdcall
#define IBAPI_CALL_VARIADIC __cdecl
