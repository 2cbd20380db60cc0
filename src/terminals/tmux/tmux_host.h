#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A tmux pane, reached by tmux commands on the pane's server; the user's
// tmux is only read and typed into.
class TmuxHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
    QCoro::Task<std::unique_ptr<OutputSource>> findSource(PTYSession& pty) const override;
};

const TerminalHostDriver& tmuxHost();

} // namespace vantle
