#pragma once

#include "terminals/terminal_host_driver.h"

namespace vantle {

// A session wrapped by ptw: input goes to the wrapper's socket, output is
// its mirror whatever runs in it, and the screen is the PTY session's headless one, sized as the
// wrapper's terminal.
class PtwHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
    void forgetInput(const AgentSession& session) const override;
    QCoro::Task<std::unique_ptr<OutputSource>> findSource(PTYSession& pty) const override;
    void matchScreenSize(PTYSession& pty) const override;
};

const TerminalHostDriver& ptwHost();

} // namespace vantle
