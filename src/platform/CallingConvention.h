// The calling conventions of the client interface (IBAPI_CALL, IBAPI_CALL_VARIADIC), from the
// one file of the target platform chosen here.
#pragma once

#if defined(_WIN32)
#include "platform/win32/Win32CallingConvention.h"
#else
#include "platform/posix/PosixCallingConvention.h"
#endif
