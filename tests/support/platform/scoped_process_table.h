#pragma once

#include "platform/process_table.h"
#include "support/platform/scoped_current.h"

namespace vantle {

// Installs a table for the lifetime of the object (tests).
using ScopedProcessTable = ScopedCurrent<ProcessTable>;

} // namespace vantle
