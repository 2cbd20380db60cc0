#pragma once

#include "discovery/discovery_source.h"
#include "platform/clock.h"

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

// What one combined listing tells: the three listings above, taken from one
// tmux run whose lines join the three forms with the unit separator.
struct TmuxPaneListing {
    QList<ProcessInfo> panes;
    QMap<QString, QString> paneIDs;
    QMap<QString, QString> windowNames;
};
// The format of that run.
QString tmuxPaneListingFormat();
// A line whose parts do not come to three (a name holding the separator) is
// skipped whole.
TmuxPaneListing parseTmuxPaneListing(const QString& listing);

} // namespace ProcessScanner

// The panes of the user's default tmux server: at most one tmux run per pass,
// however many panes there are. A tmux server sleeps until something reaches
// it (a client's command, a pane's output or end); while no server of the
// listed panes has woken since the last listing, that listing stands, for
// kListingKeptFor at most. The pane ids and window names are those of the
// listing that stands.
class TmuxPaneScanner final : public TmuxPaneSource {
public:
    using PathProvider = std::function<QString()>;
    static constexpr Duration kListingKeptFor{10000};
    explicit TmuxPaneScanner(PathProvider tmuxPath = {});

    QCoro::Task<SourceScan> scan() override;
    QCoro::Task<QMap<QString, QString>> paneIdsByTty() override;
    QCoro::Task<QMap<QString, QString>> windowNamesByTty() override;
    QCoro::Task<QMap<QString, QString>> paneSocketsByTty() override;

    // The listening sockets of the user's tmux servers other than the
    // default one in the default one's folder (tmux -L), from the servers'
    // processes. Reads /proc: call off the main thread.
    static QStringList otherServerSockets();

    // A server of the listed panes, and how often it had woken when listed.
    struct ServerMark {
        qint32 pid = 0;
        quint64 wakeups = 0;
        bool operator==(const ServerMark&) const = default;
    };

private:
    void forget();
    QCoro::Task<SourceScan> scanDefault(QString path);
    // Adds the panes of the server on `socket` to the pane ids and names.
    QCoro::Task<void> listOtherServer(QString path, QString socket);

    PathProvider tmuxPath_;
    QMap<QString, QString> paneIDs_;
    QMap<QString, QString> windowNames_;
    // The listing that stands, with its servers; none when it cannot stand.
    std::optional<QList<ProcessInfo>> kept_;
    QList<ServerMark> servers_;
    MonotonicTime listedAt_{};
    QMap<QString, QString> paneSockets_;
};

} // namespace vantle
