#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class CmuxClient;
class Tmux;

// What the terminal hosts need of the rest of the system: the tmux program and
// one process fact. The owner wires in the discovery's versions; the defaults
// run /usr/bin/tmux and ask /bin/ps.
struct TerminalTools {
    using ParentLookup = std::function<QCoro::Task<std::optional<qint32>>(qint32 pid)>;

    std::shared_ptr<const Tmux> tmux = defaultTmux();
    ParentLookup parentPID = &TerminalTools::psParentPID;
    // cmux surfaces are followed only when the owner hands in its client.
    CmuxClient* cmux = nullptr;
    // Called on a ptw mirror's reader thread before each read, with the
    // number of the connection; empty in the application (tests pace a reader).
    std::function<void(int connection)> mirrorPace = {};

    // The parent of `pid` as /bin/ps reports it.
    static QCoro::Task<std::optional<qint32>> psParentPID(qint32 pid);
    // `tmux` when given, else the tmux found on the standard path.
    static std::shared_ptr<const Tmux> defaultTmux(std::shared_ptr<const Tmux> tmux = {});
};

} // namespace vantle
