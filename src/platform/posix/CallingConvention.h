// Former name of "platform/CallingConvention.h", kept until every file includes that by its path.
#pragma once
#include "platform/CallingConvention.h"
