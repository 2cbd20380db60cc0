#pragma once

#include "platform/tty_injector.h"
#include "support/platform/scoped_current.h"

namespace vantle {

// Installs an injector for the lifetime of the object (tests).
using ScopedTtyInjector = ScopedCurrent<TtyInjector>;

} // namespace vantle
