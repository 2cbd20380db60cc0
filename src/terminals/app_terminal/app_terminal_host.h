#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A tab of a terminal application (Terminal.app, iTerm2, kitty): typed into
// by the injector, read by the application's scripting or remote control.
// The hosts whose input goes the same way (a bare tty, no host) build on it.
class AppTerminalHost : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
};

const TerminalHostDriver& appTerminalHost();

} // namespace vantle
