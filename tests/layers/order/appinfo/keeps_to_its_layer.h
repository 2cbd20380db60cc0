#pragma once

// Below it: allowed.
#include "platform/file_stamp.h"
#include "runtime/reaches_up.h"
