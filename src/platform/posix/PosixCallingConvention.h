// Calling conventions of the client interface on POSIX: the platform's C convention for every
// call. Included through "platform/CallingConvention.h".
#pragma once

#define IBAPI_CALL
#define IBAPI_CALL_VARIADIC
