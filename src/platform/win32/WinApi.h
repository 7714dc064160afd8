// Former name of "platform/DynamicLoading.h", kept until every file includes that by its path.
#pragma once
#include "platform/DynamicLoading.h"
