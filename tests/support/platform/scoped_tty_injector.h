#pragma once

#include "platform/tty_injector.h"

namespace vantle {

// Installs an injector for the lifetime of the object (tests).
class ScopedTtyInjector {
public:
    explicit ScopedTtyInjector(const TtyInjector& injector) { TtyInjector::setCurrent(&injector); }
    ~ScopedTtyInjector() { TtyInjector::setCurrent(nullptr); }
    ScopedTtyInjector(const ScopedTtyInjector&) = delete;
    ScopedTtyInjector& operator=(const ScopedTtyInjector&) = delete;
};

} // namespace vantle
