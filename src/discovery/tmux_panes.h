#pragma once

#include "discovery/discovery_source.h"

#include <QMap>
#include <QString>

#include <functional>

namespace vantle {

namespace ProcessScanner {

// Parsers of the three tmux pane listings (one line per pane, fields joined
// by "|"). Malformed lines are skipped one by one.

// "#{session_name}|#{window_index}|#{pane_index}|#{pane_current_path}|#{pane_pid}|#{pane_current_command}"
QList<ProcessInfo> parseTmuxPanes(const QString& listing);
// "#{pane_tty}|#{pane_id}": tty to pane id.
QMap<QString, QString> parseTmuxPaneIDs(const QString& listing);
// "#{pane_tty}|#{window_name}|#{automatic-rename}": tty to window name, only
// for windows whose automatic renaming is off.
QMap<QString, QString> parseTmuxWindowNames(const QString& listing);

} // namespace ProcessScanner

// The panes of the user's default tmux server. One tmux run per listing,
// however many panes there are.
class TmuxPaneScanner final : public TmuxPaneSource {
public:
    using PathProvider = std::function<QString()>;
    explicit TmuxPaneScanner(PathProvider tmuxPath = {});

    QCoro::Task<SourceScan> scan() override;
    QCoro::Task<QMap<QString, QString>> paneIdsByTty() override;
    QCoro::Task<QMap<QString, QString>> windowNamesByTty() override;

private:
    struct Listing;
    QCoro::Task<Listing> list(QString format) const;

    PathProvider tmuxPath_;
};

} // namespace vantle
