// Calling conventions of the client interface on POSIX targets: the platform's C convention.
#pragma once

#define IBAPI_CALL
#define IBAPI_CALL_VARIADIC
