#pragma once

#include "discovery/discovery_source.h"
#include "platform/file_stamp.h"
#include "runtime/clock.h"

#include <QHash>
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

// The panes of the user's tmux servers: the default one and those beside it
// (tmux -L), one tmux run per server and pass, however many panes there are. A tmux server sleeps
// until something reaches it (a client's command, a pane's output or end), and a server that starts
// or ends changes its socket's folder: while no listed server has woken and
// no socket folder has changed since the last listing, that listing stands,
// and no tmux runs. The pane ids and window names are those of the listing
// that stands.
class TmuxPaneScanner final : public TmuxPaneSource {
public:
    using PathProvider = std::function<QString()>;
    // A socket folder changed this recently may hold a server not yet
    // listening: a listing made then is not kept.
    static constexpr Duration kFolderSettleTime{1000};
    explicit TmuxPaneScanner(PathProvider tmuxPath = {});

    QCoro::Task<SourceScan> scan() override;
    QCoro::Task<QMap<QString, QString>> paneIdsByTty() override;
    QCoro::Task<QMap<QString, QString>> windowNamesByTty() override;
    QCoro::Task<QMap<QString, QString>> paneSocketsByTty() override;

    // The user's tmux servers whose sockets lie in the default server's
    // folder: the default one and those beside it (tmux -L), from the
    // servers' processes. Reads /proc: call off the main thread.
    struct Server {
        qint32 pid = 0;
        QString socket;
        bool isDefault = false;
    };
    static QList<Server> servers();

    // A server of the listed panes, and how often it had woken when listed.
    struct ServerMark {
        qint32 pid = 0;
        quint64 wakeups = 0;
        bool operator==(const ServerMark&) const = default;
    };
    // What a listing stood on; it stands while all of it is unchanged.
    struct Standing {
        QList<ServerMark> servers;
        QList<std::optional<FileStamp>> folders;
    };

private:
    // What the listings of one pass found out, to tell whether it may stand.
    struct PassListing {
        QList<qint32> panePids;
        bool defaultAnswered = false;
        bool complete = true;
    };
    void forget();
    // Adds the panes of the server on `socket` (empty: the default one) to
    // the pane ids and names, and to `reports`, each with its server.
    void addListing(const QString& socket, const ProcessScanner::TmuxPaneListing& listing,
                    PassListing* pass, QList<ProcessInfo>* reports);

    PathProvider tmuxPath_;
    QMap<QString, QString> paneIDs_;
    QMap<QString, QString> windowNames_;
    // The listing that stands; none when it cannot stand.
    std::optional<QList<ProcessInfo>> kept_;
    Standing standing_;
    QMap<QString, QString> paneSockets_;
    // Each server's last listing, by socket (empty: the default one): what a
    // server that does not answer in time is listed with.
    QHash<QString, ProcessScanner::TmuxPaneListing> lastSeen_;
};

} // namespace vantle
