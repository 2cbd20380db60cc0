#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A session discovery reported without a host: typed into like an
// application tab; its screen read by its process kind (a tmux session's pane,
// else the application showing its terminal).
class UnhostedHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
};

const TerminalHostDriver& unhostedHost();

} // namespace vantle
