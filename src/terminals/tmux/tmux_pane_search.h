#pragma once

#include "terminals/tmux/tmux.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vantle {

// Finding the tmux pane of a session, and the targets its stable key carries.
struct TmuxPaneSearch {
    using ParentLookup = std::function<QCoro::Task<std::optional<qint32>>(qint32 pid)>;

    // One tmux pane as the search reads it.
    struct PaneInfo {
        qint32 pid = 0;
        QString target; // session:window.pane
        QString path;
        QString cmd;
        QString paneID; // the unique id ("%3") that every command targets
        bool operator==(const PaneInfo&) const = default;
    };

    // The pane found, and whether tmux left the search unanswered (it did
    // not answer in time).
    struct Found {
        std::optional<QString> pane;
        bool unanswered = false;
    };

    // The pane whose first process is `pid`, then one whose first process is
    // a parent of it, then the one pane whose folder is `cwd`.
    static QCoro::Task<Found> find(Tmux tmux, ParentLookup parentPID, QString cwd, qint32 pid);

    static std::vector<PaneInfo> parsePaneListing(const QString& listing);
    // The pane whose first process is `pid`. The search then walks the
    // agent's parents, and only then looks at folders.
    static std::optional<QString> paneOfProcess(const std::vector<PaneInfo>& panes, qint32 pid);
    // The one pane whose folder is exactly `cwd`; nothing when none or several are.
    static std::optional<QString> paneOfFolder(const std::vector<PaneInfo>& panes,
                                               const QString& cwd);
    // The "session:window.pane" a tmux session's stable key names.
    static QString target(const QString& stableKey, const QString& sessionName);
};

} // namespace vantle
