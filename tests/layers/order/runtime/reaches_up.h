#pragma once

// A lower folder that includes a higher one: with the include below the two
// would form a cycle.
#include "platform/file_stamp.h"
