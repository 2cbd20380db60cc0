#pragma once

#include "terminals/host_clients.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace vantle {

// What the terminal hosts need of the rest of the system for a PTY session:
// the hosts' program clients and one process fact. The owner wires in the
// discovery's versions; the default asks /bin/ps.
struct TerminalTools {
    using ParentLookup = std::function<QCoro::Task<std::optional<qint32>>(qint32 pid)>;

    HostClients clients;
    ParentLookup parentPID = &TerminalTools::psParentPID;

    // The parent of `pid` as /bin/ps reports it.
    static QCoro::Task<std::optional<qint32>> psParentPID(qint32 pid);
};

} // namespace vantle
