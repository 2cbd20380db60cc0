#pragma once

#include "terminals/input_routes.h"
#include "terminals/terminal_host_driver.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace vantle {

class Tmux;

// What the hosts' input routes need of their owner: each host's program
// client, and the last resort. Only the owner and the hosts see it.
struct TerminalHostDriver::InputTools {
    std::shared_ptr<const Tmux> tmux;
    CmuxInput* cmux = nullptr;
    TextInjector* injector = nullptr;
    // The last resort: the session's own PTY session.
    std::function<QCoro::Task<bool>(QPointer<AgentSession>, QByteArray)> throughPTYSession;
};

// What the hosts' screen reads need of the reader: each host's program
// client, and where a process's screen was found, kept while the process
// lives (the reader forgets the gone). Held by value across a read.
struct TerminalHostDriver::ScreenTools {
    std::shared_ptr<const Tmux> tmux;
    CmuxInput* cmux = nullptr;
    std::shared_ptr<QHash<qint32, QString>> placeByPid;
};

} // namespace vantle
