#pragma once

#include "terminals/tmux/tmux.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace vantle {

class CmuxClient;

// What the terminal hosts need of the rest of the system: the tmux program and
// one process fact. The owner wires in the discovery's versions; the defaults
// run /usr/bin/tmux and ask /bin/ps.
struct TerminalTools {
    using ParentLookup = std::function<QCoro::Task<std::optional<qint32>>(qint32 pid)>;

    Tmux tmux;
    ParentLookup parentPID = &TerminalTools::psParentPID;
    // cmux surfaces are followed only when the owner hands in its client.
    CmuxClient* cmux = nullptr;
    // Called on a ptw mirror's reader thread before each read, with the
    // number of the connection; empty in the application (tests pace a reader).
    std::function<void(int connection)> mirrorPace = {};

    // The parent of `pid` as /bin/ps reports it.
    static QCoro::Task<std::optional<qint32>> psParentPID(qint32 pid);
};

} // namespace vantle
