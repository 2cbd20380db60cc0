#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A bare terminal no host program shows: nothing reads its screen, and only
// keys reach it, through the application injector or the PTY session.
class TtyHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
};

const TerminalHostDriver& ttyHost();

} // namespace vantle
