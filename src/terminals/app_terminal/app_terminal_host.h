#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A tab of a terminal application (Terminal.app, iTerm2, kitty): typed into
// by the injector, read by the application's scripting or remote control.
class AppTerminalHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
};

const TerminalHostDriver& appTerminalHost();

} // namespace vantle
