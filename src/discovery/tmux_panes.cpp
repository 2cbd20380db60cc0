#include "discovery/tmux_panes.h"

#include "discovery/discovery_log.h"
#include "discovery/process_scanner.h"
#include "discovery/text_trim.h"
#include "discovery/tmux_command.h"
#include "platform/command_runner.h"
#include "platform/file_entry.h"
#include "platform/process_open_files.h"
#include "platform/process_table.h"
#include "platform/unix_socket.h"
#include "runtime/pool_hop.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace vantle {

namespace {

// Servers are asked side by side, each within this: one that does not
// answer (stopped, or swamped) holds no other and keeps its panes as last
// seen until it answers or ends.
constexpr auto kTmuxListingTimeout = std::chrono::seconds(2);
// How long a server just asked may take to fall asleep again (on a loaded
// machine it may wait that long for a processor).
constexpr auto kServerSettleTime = std::chrono::milliseconds(250);
// Joins the three forms of one pane's line; tmux prints it as it is.
constexpr QChar kTmuxPartSeparator(0x1f);

QStringList nonEmptyLines(const QString& listing) {
    return listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Where tmux looks for the default server: "default" in the user's folder
// under $TMUX_TMPDIR, or /tmp when it is unset or empty. Never the server
// named in the $TMUX we may have inherited: tmux is run without it.
QStringList defaultTmuxSockets() {
    const QString tmpdir = qEnvironmentVariable("TMUX_TMPDIR");
    return {(tmpdir.isEmpty() ? QStringLiteral("/tmp") : tmpdir) +
            QStringLiteral("/tmux-%1/default").arg(currentUserId())};
}

// Only when the folder is one tmux itself would use: tmux refuses anyone
// else's, and so do we.
bool tmuxServerMayRun() {
    const QStringList sockets = defaultTmuxSockets();
    return std::any_of(sockets.begin(), sockets.end(), [](const QString& socket) {
        return tmuxFolderIsUsers(QFileInfo(socket).path()) && !UnixSocket::nothingListens(socket);
    });
}

// The folders that hold the default server's socket and those beside it.
// A folder tmux itself would refuse (another user's, or open to others)
// is not among them: its servers may be anyone's.
QStringList socketFolders() {
    QStringList folders;
    for (const QString& socket : defaultTmuxSockets()) {
        const QString folder = QFileInfo(QDir::cleanPath(socket)).path();
        if (folders.contains(folder))
            continue;
        if (!tmuxFolderIsUsers(folder)) {
            qCDebug(lcDiscovery) << "tmux socket folder skipped, not the user's own:" << folder;
            continue;
        }
        folders.append(folder);
    }
    return folders;
}

QList<std::optional<FileStamp>> socketFolderStamps() {
    QList<std::optional<FileStamp>> stamps;
    for (const QString& folder : socketFolders())
        stamps.append(fileStamp(folder));
    return stamps;
}

// Whether no folder changed so lately that a server there may not listen
// yet, or not yet be named as a server.
bool foldersSettled(const QList<std::optional<FileStamp>>& stamps) {
    const qint64 nowNs = fileTimeNowNs();
    const qint64 settleNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(TmuxPaneScanner::kFolderSettleTime)
            .count();
    return std::all_of(stamps.cbegin(), stamps.cend(), [&](const std::optional<FileStamp>& stamp) {
        return !stamp || nowNs - stamp->modifiedNs >= settleNs;
    });
}

// How often each server (the walk's and the parents of the panes, whose
// first process is their server's child) has woken; none when a count cannot
// be read, or when the default server answered and neither told its process.
std::optional<QList<TmuxPaneScanner::ServerMark>> tmuxServerMarks(const QList<qint32>& serverPids,
                                                                  const QList<qint32>& panePids,
                                                                  bool defaultUnknown) {
    const ProcessTable& table = ProcessTable::current();
    QSet<qint32> parents;
    for (const qint32 pid : panePids)
        if (const auto record = table.record(pid); record && record->parent > 1)
            parents.insert(record->parent);
    if (defaultUnknown && parents.isEmpty())
        return std::nullopt;
    QSet<qint32> servers = parents + QSet<qint32>(serverPids.cbegin(), serverPids.cend());
    QList<qint32> ordered(servers.cbegin(), servers.cend());
    std::sort(ordered.begin(), ordered.end());
    QList<TmuxPaneScanner::ServerMark> marks;
    for (const qint32 server : ordered) {
        // The end of our own client has woken it: counted once it sleeps
        // again, or that wake would read as news at the next scan.
        const auto settleBy = std::chrono::steady_clock::now() + kServerSettleTime;
        for (auto record = table.record(server);
             record && record->running && std::chrono::steady_clock::now() < settleBy;
             record = table.record(server))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::optional<quint64> wakeups = table.wakeups(server);
        if (!wakeups)
            return std::nullopt;
        marks.append({server, *wakeups});
    }
    return marks;
}

// Whether no server has woken, started or ended since the listing.
bool standsStill(const TmuxPaneScanner::Standing& standing) {
    if (socketFolderStamps() != standing.folders)
        return false;
    const ProcessTable& table = ProcessTable::current();
    return std::all_of(standing.servers.cbegin(), standing.servers.cend(),
                       [&](const TmuxPaneScanner::ServerMark& mark) {
                           return table.wakeups(mark.pid) == mark.wakeups;
                       });
}

} // namespace

namespace ProcessScanner {

QList<ProcessInfo> parseTmuxPanes(const QString& listing) {
    QList<ProcessInfo> reports;
    for (const QString& line : nonEmptyLines(listing)) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() < 6) {
            qCDebug(lcDiscovery) << "pane line with too few fields dropped";
            continue;
        }
        const QString& session = fields[0];
        const QString& path = fields[3];
        const QString& command = fields[5];
        const qint32 pid = fields[4].toInt(); // not a number: 0
        if (pid < 1 || path.isEmpty() || path == QLatin1String("/"))
            continue;
        ProcessInfo info;
        info.pid = pid;
        info.name = command.isEmpty() ? session : session + QStringLiteral(" \u203a ") + command;
        info.cmdline = command;
        info.cwd = path;
        info.kind = ProcessKind::tmux(session);
        info.stableKey = QStringLiteral("tmux:") + session + QLatin1Char(':') + fields[1] +
                         QLatin1Char(':') + fields[2];
        reports.append(std::move(info));
    }
    return reports;
}

QMap<QString, QString> parseTmuxPaneIDs(const QString& listing) {
    QMap<QString, QString> panes;
    for (const QString& line : nonEmptyLines(listing)) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() == 2 && !fields[0].isEmpty())
            panes.insert(fields[0], fields[1]);
    }
    return panes;
}

QMap<QString, QString> parseTmuxWindowNames(const QString& listing) {
    QMap<QString, QString> names;
    for (const QString& line : nonEmptyLines(listing)) {
        QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() < 3)
            continue;
        // The tty and the flag cannot hold "|"; a window name can.
        const QString tty = fields.takeFirst();
        const QString automaticRename = trimBlanks(fields.takeLast());
        const QString name = fields.join(QLatin1Char('|'));
        if (!tty.isEmpty() && automaticRename == QLatin1String("0") && !name.isEmpty())
            names.insert(tty, name);
    }
    return names;
}

QString tmuxPaneListingFormat() {
    // The hyphenated option: the underscore form expands to nothing.
    return QStringLiteral("#{pane_tty}|#{pane_id}") + kTmuxPartSeparator +
           QStringLiteral("#{session_name}|#{window_index}|#{pane_index}|#{pane_current_path}|"
                          "#{pane_pid}|#{pane_current_command}") +
           kTmuxPartSeparator + QStringLiteral("#{pane_tty}|#{window_name}|#{automatic-rename}");
}

TmuxPaneListing parseTmuxPaneListing(const QString& listing) {
    QString ids, names;
    QList<ProcessInfo> panes;
    for (const QString& line : nonEmptyLines(listing)) {
        const QStringList parts = line.split(kTmuxPartSeparator);
        if (parts.size() != 3) {
            qCDebug(lcDiscovery) << "pane line with a separator in a name dropped";
            continue;
        }
        ids += parts[0] + QLatin1Char('\n');
        names += parts[2] + QLatin1Char('\n');
        // The pane's terminal: an agent found on it is the same session.
        for (ProcessInfo& pane : parseTmuxPanes(parts[1])) {
            pane.tty = parts[0].section(QLatin1Char('|'), 0, 0);
            panes.append(std::move(pane));
        }
    }
    return {std::move(panes), parseTmuxPaneIDs(ids), parseTmuxWindowNames(names)};
}

} // namespace ProcessScanner

TmuxPaneScanner::TmuxPaneScanner(PathProvider tmuxPath) : tmuxPath_(std::move(tmuxPath)) {}

void TmuxPaneScanner::forget() {
    paneIDs_.clear();
    windowNames_.clear();
}

QCoro::Task<SourceScan> TmuxPaneScanner::scan() {
    // Asked before the socket: a look at it wakes the server.
    if (kept_) {
        auto looking = onPool([standing = standing_] { return standsStill(standing); });
        if (co_await looking) {
            SourceScan scan;
            scan.reports = *kept_;
            co_return scan;
        }
    }
    kept_.reset();
    // Every server is listed anew: a look at the default one, and the walk
    // that finds the others. The folders are looked at first: a server that
    // comes during the listing changes them again.
    const QString path = tmuxPath_ ? tmuxPath_() : ProcessScanner::tmuxPath();
    struct Found {
        QList<std::optional<FileStamp>> folders;
        QList<Server> servers;
        bool defaultMayRun = false;
    };
    auto finding = onPool([] {
        return Found{socketFolderStamps(), servers(), tmuxServerMayRun()};
    });
    const Found found = co_await finding;
    // The default server first: its panes win a terminal named twice.
    QStringList sockets;
    if (found.defaultMayRun)
        sockets.append(QString());
    QList<qint32> serverPids;
    bool defaultKnown = false;
    for (const Server& server : found.servers) {
        serverPids.append(server.pid);
        defaultKnown = defaultKnown || server.isDefault;
        if (!server.isDefault)
            sockets.append(server.socket);
    }
    // All asked at once, then collected.
    const QStringList args{QStringLiteral("list-panes"), QStringLiteral("-a"), QStringLiteral("-F"),
                           ProcessScanner::tmuxPaneListingFormat()};
    std::vector<QCoro::Task<CommandResult>> runs;
    runs.reserve(std::size_t(sockets.size()));
    for (const QString& socket : std::as_const(sockets))
        runs.push_back(runTmux(path, socket, args, kTmuxListingTimeout));
    QList<CommandResult> results;
    for (auto& run : runs)
        results.append(co_await run);
    // Thousands of panes are read off the main thread.
    auto parsing = onPool([results] {
        QList<std::optional<ProcessScanner::TmuxPaneListing>> listings;
        for (const CommandResult& result : results)
            listings.append(result.ok
                                ? std::optional(ProcessScanner::parseTmuxPaneListing(result.output))
                                : std::nullopt);
        return listings;
    });
    const QList<std::optional<ProcessScanner::TmuxPaneListing>> listings = co_await parsing;

    PassListing pass;
    SourceScan scan;
    forget();
    paneSockets_.clear();
    QHash<QString, ProcessScanner::TmuxPaneListing> seen;
    for (qsizetype i = 0; i < sockets.size(); ++i) {
        const QString& socket = sockets[i];
        const CommandResult& result = results[i];
        if (listings[i]) {
            seen.insert(socket, *listings[i]);
            pass.defaultAnswered = pass.defaultAnswered || socket.isEmpty();
        } else if (result.timedOut && lastSeen_.contains(socket)) {
            qCDebug(lcDiscovery) << "a tmux server did not answer in time; its panes as last seen";
            seen.insert(socket, lastSeen_.value(socket));
            pass.complete = false;
            // Found again when it answers: no listing stands on this one.
        } else {
            // A server on its way out, or one not yet serving: asked again.
            qCDebug(lcDiscovery) << "tmux list-panes gave nothing:" << result.exitCode;
            pass.complete = false;
            continue;
        }
        addListing(socket, seen.value(socket), &pass, &scan.reports);
    }
    // A server gone, or asked no more, is forgotten with its panes.
    lastSeen_ = std::move(seen);
    if (!pass.complete)
        co_return scan;
    // Counted once the listings are in: what woke the servers before is in them.
    const bool defaultUnknown = pass.defaultAnswered && !defaultKnown;
    auto marking =
        onPool([serverPids, pids = pass.panePids, defaultUnknown, folders = found.folders] {
            return foldersSettled(folders) ? tmuxServerMarks(serverPids, pids, defaultUnknown)
                                           : std::nullopt;
        });
    if (const std::optional<QList<ServerMark>> marks = co_await marking) {
        standing_ = Standing{*marks, found.folders};
        kept_ = scan.reports;
    }
    co_return scan;
}

void TmuxPaneScanner::addListing(const QString& socket,
                                 const ProcessScanner::TmuxPaneListing& listing, PassListing* pass,
                                 QList<ProcessInfo>* reports) {
    for (const ProcessInfo& pane : listing.panes)
        pass->panePids.append(pane.pid);
    if (socket.isEmpty()) {
        paneIDs_ = listing.paneIDs;
        windowNames_ = listing.windowNames;
        reports->append(listing.panes);
        return;
    }
    // The panes' terminals: an agent found on one is reached through this
    // server, as is the pane itself. Its key names the server, as its session
    // and window may be named as one of the default server's.
    for (auto it = listing.paneIDs.cbegin(); it != listing.paneIDs.cend(); ++it) {
        if (paneIDs_.contains(it.key()))
            continue;
        paneIDs_.insert(it.key(), it.value());
        paneSockets_.insert(it.key(), socket);
        if (const auto name = listing.windowNames.constFind(it.key());
            name != listing.windowNames.cend())
            windowNames_.insert(it.key(), *name);
    }
    for (ProcessInfo pane : listing.panes) {
        if (paneSockets_.value(pane.tty) != socket)
            continue;
        pane.stableKey += QLatin1Char('@') + socket;
        pane.host = TerminalHost::tmuxPane(paneIDs_.value(pane.tty), pane.tty, socket);
        reports->append(std::move(pane));
    }
}

QList<TmuxPaneScanner::Server> TmuxPaneScanner::servers() {
    const ProcessTable& table = ProcessTable::current();
    QStringList defaults;
    for (const QString& socket : defaultTmuxSockets())
        defaults.append(QDir::cleanPath(socket));
    const QStringList folders = socketFolders();
    QList<Server> found;
    QStringList seen;
    for (const qint32 pid : table.allPids()) {
        const std::optional<ProcessRecord> record = table.record(pid);
        // tmux names its server process so.
        if (!record || record->ended || record->commandName != QLatin1String("tmux: server"))
            continue;
        for (const QString& socket : listeningUnixSockets(pid)) {
            const QString clean = QDir::cleanPath(socket);
            // Only the servers in the default one's folder (tmux -L): a
            // socket elsewhere belongs to a tmux of another setup (another
            // TMUX_TMPDIR), whose panes are not this user's session's.
            if (!folders.contains(QFileInfo(clean).path()) || seen.contains(clean))
                continue;
            // A socket there is the user's own or not used at all.
            if (!tmuxSocketIsUsers(clean)) {
                qCDebug(lcDiscovery) << "tmux socket skipped, not the user's own:" << clean;
                continue;
            }
            seen.append(clean);
            found.append({pid, clean, defaults.contains(clean)});
        }
    }
    return found;
}

// QCoro's co_return moves from a named member: hand out a copy.
QCoro::Task<QMap<QString, QString>> TmuxPaneScanner::paneIdsByTty() {
    co_return std::as_const(paneIDs_);
}

QCoro::Task<QMap<QString, QString>> TmuxPaneScanner::windowNamesByTty() {
    co_return std::as_const(windowNames_);
}

QCoro::Task<QMap<QString, QString>> TmuxPaneScanner::paneSocketsByTty() {
    co_return std::as_const(paneSockets_);
}

} // namespace vantle
