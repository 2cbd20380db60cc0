// Finding the tmux pane of a session, and the target a tmux session's
// stable key names.
#include "terminals/tmux/tmux_pane_search.h"

#include <QHash>

namespace vantle {

namespace {

constexpr int kMaxParentSteps = 25;

std::optional<qint32> parseInt32(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<qint32>::min() ||
        value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

} // namespace

std::vector<TmuxPaneSearch::PaneInfo> TmuxPaneSearch::parsePaneListing(const QString& listing) {
    std::vector<PaneInfo> panes;
    const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('|'));
        // pid, session, window, pane, path, command, and the pane id last.
        if (fields.size() < 7 || !fields.last().startsWith(QLatin1Char('%')))
            continue;
        const auto pid = parseInt32(fields[0]);
        if (!pid)
            continue;
        panes.push_back(
            PaneInfo{*pid, fields[1] + QLatin1Char(':') + fields[2] + QLatin1Char('.') + fields[3],
                     fields[4], fields[5], fields.last()});
    }
    return panes;
}

std::optional<QString> TmuxPaneSearch::paneOfProcess(const std::vector<PaneInfo>& panes, qint32 pid) {
    for (const PaneInfo& pane : panes) {
        if (pane.pid == pid)
            return pane.paneID;
    }
    return std::nullopt;
}

std::optional<QString> TmuxPaneSearch::paneOfFolder(const std::vector<PaneInfo>& panes,
                                                const QString& cwd) {
    if (cwd.isEmpty())
        return std::nullopt;
    std::optional<QString> found;
    for (const PaneInfo& pane : panes) {
        if (pane.path != cwd)
            continue;
        if (found)
            return std::nullopt; // two panes share the folder: typing into either could be wrong
        found = pane.paneID;
    }
    return found;
}

QCoro::Task<TmuxPaneSearch::Found> TmuxPaneSearch::find(Tmux tmux, ParentLookup parentPID,
                                                        QString cwd, qint32 pid) {
    QStringList args{"list-panes", "-a", "-F",
                     "#{pane_pid}|#{session_name}|#{window_index}|#{pane_index}|"
                     "#{pane_current_path}|#{pane_current_command}|#{pane_id}"};
    const CommandResult result = co_await tmux.run(std::move(args));
    Found found{std::nullopt, result.timedOut};
    if (!result.ok || result.output.isEmpty())
        co_return found;
    const std::vector<PaneInfo> panes = parsePaneListing(result.output);

    // The agent's own process tree first: a folder only says where a pane
    // is, not what runs in it.
    if ((found.pane = paneOfProcess(panes, pid)))
        co_return found;
    if (pid > 1 && parentPID) {
        // Parents asked once per search: each pane's walk covers the same chain.
        QHash<qint32, std::optional<qint32>> parents;
        for (const PaneInfo& pane : panes) {
            qint32 current = pid;
            for (int step = 0; step < kMaxParentSteps; ++step) {
                if (!parents.contains(current))
                    parents.insert(current, co_await parentPID(current));
                const std::optional<qint32> parent = parents.value(current);
                if (!parent)
                    break;
                if (*parent == pane.pid) {
                    found.pane = pane.paneID;
                    co_return found;
                }
                if (*parent <= 1)
                    break;
                current = *parent;
            }
        }
    }
    found.pane = paneOfFolder(panes, cwd);
    co_return found;
}

QString TmuxPaneSearch::target(const QString& stableKey, const QString& sessionName) {
    const QStringList parts = stableKey.split(QLatin1Char(':'));
    if (parts.size() >= 4)
        return sessionName + QLatin1Char(':') + parts[2] + QLatin1Char('.') + parts[3];
    return sessionName + QStringLiteral(":0.0");
}

} // namespace vantle
