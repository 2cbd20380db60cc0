#pragma once

#include "terminals/terminal_host_driver.h"
#include "terminals/tmux/tmux.h"

#include <QHash>

#include <memory>

namespace vantle {

// A tmux pane, reached by tmux commands on the pane's server; the user's
// tmux is only read and typed into.
class TmuxHost final : public TerminalHostDriver {
public:
    VANTLE_TERMINAL_HOST_DRIVER
    QCoro::Task<std::unique_ptr<OutputSource>> findSource(PTYSession& pty) const override;

    // The pane's screen as clean lines; `tmux` talks to the pane's server.
    static QCoro::Task<std::optional<QStringList>> capture(Tmux tmux, QString pane);
    // The screen of the pane whose process is `pid` on the default server;
    // the pane found is kept in `paneByPid`.
    static QCoro::Task<std::optional<QStringList>>
    captureOfProcess(Tmux tmux, qint32 pid, std::shared_ptr<QHash<qint32, QString>> paneByPid);
};

const TerminalHostDriver& tmuxHost();

} // namespace vantle
