#pragma once

#include "terminals/input_routes.h"
#include "terminals/terminal_host_driver.h"
#include "terminals/tmux/tmux.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>

namespace vantle {

// What the hosts' input routes need of their owner: each host's program
// client, and the last resort. Only the owner and the hosts see it.
struct TerminalHostDriver::InputTools {
    Tmux tmux;
    CmuxInput* cmux = nullptr;
    TextInjector* injector = nullptr;
    // The last resort: the session's own PTY session.
    std::function<QCoro::Task<bool>(QPointer<AgentSession>, QByteArray)> throughPTYSession;
};

} // namespace vantle
