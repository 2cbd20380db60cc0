#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A cmux surface, reached through the cmux control socket: the surface of
// a session cmux hosts, or a surface's own process.
class CmuxHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
};

const TerminalHostDriver& cmuxHost();

} // namespace vantle
