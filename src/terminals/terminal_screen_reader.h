#pragma once

#include "discovery/session_types.h"
#include "runtime/life_guard.h"
#include "terminals/host_clients.h"
#include "terminals/screen_target.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class AgentSession;

// The text a session's terminal shows, as clean lines, read by the host the
// table of hosts picks (each host's read is in its folder: cmux, tmux,
// Terminal.app and iTerm2 through AppleScript where it runs, kitty through
// its remote control). A ptw-hosted session gets nothing here (its PTY
// session's headless screen shows it). A read of one tty is reused for as
// long as no output reached that terminal: the core's PTY session of the
// session counts its output where its source carries every byte, else the
// bytes written by every process on the terminal tell; where neither can
// tell, a read is reused only for a moment. Nothing of the user's tmux is
// touched for it. Main thread.
class TerminalScreenReader {
public:
    // How long a read is reused when nothing tells of output.
    static constexpr qint64 kShortReuseMs = 250;

    // The number of output chunks of the core's PTY session of a session;
    // absent when the core holds none, or its source may miss output.
    using PtyOutputCount = std::function<std::optional<quint64>(const QUuid& sessionID)>;

    using Target = ScreenTarget;

    // `clients`: the hosts' program clients; a host finds its default for
    // one not handed in.
    explicit TerminalScreenReader(HostClients clients = {}, PtyOutputCount ptyOutput = {});
    ~TerminalScreenReader();

    // The gated, cached read. Absent when no source answered. The reads of
    // one pass over many sessions name when it began: their terminals' writes
    // are then counted from one listing of the process table begun since.
    QCoro::Task<std::optional<QStringList>>
    readScreen(const AgentSession& session,
               std::optional<std::chrono::steady_clock::time_point> passBegan = std::nullopt);
    // One uncached read.
    QCoro::Task<std::optional<QStringList>> read(Target target);
    // Forgets what belongs to processes not in `keeping`: their terminals
    // and their cached reads.
    void prune(const QSet<qint32>& keeping);

    // No read reaches the target's screen (a bare tty; ptw, whose screen the
    // core's PTY session holds): read() gives nothing whatever the terminal did.
    static bool unreachable(const Target& target);

    // The cache key: the session's own tty, else its process's terminal.
    std::optional<QString> ttyPath(const Target& target);
    // The terminal device of a process; absent without a pseudo-terminal.
    static std::optional<QString> ttyName(qint32 pid);

    int cachedReads() const { return static_cast<int>(screenCache_.size()); }
    const QHash<qint32, QString>& ttyByPid() const { return ttyByPid_; }

private:
    // What has been printed to a terminal so far, as one source counts it.
    struct OutputMark {
        QString source; // the PTY session, or the terminal, whose output is counted
        quint64 count = 0;
        QList<qint32> writers; // the terminal's processes, when they count
        bool operator==(const OutputMark&) const = default;
    };
    struct Gate {
        std::optional<OutputMark> mark;
        QDateTime readAt;
    };
    struct ScreenCache {
        std::optional<QStringList> lines;
        Gate gate;
        qint32 pid = 0;
    };
    // Off the main thread where it reads the process table.
    QCoro::Task<std::optional<OutputMark>>
    outputMark(Target target, QString tty,
               std::optional<std::chrono::steady_clock::time_point> passBegan) const;

    const HostClients clients_;
    PtyOutputCount ptyOutput_;
    QHash<QString, ScreenCache> screenCache_;
    QHash<qint32, QString> ttyByPid_;
    // Where the hosts found a process's screen (a tmux pane), once listed.
    const std::shared_ptr<QHash<qint32, QString>> placeByPid_;
    // A read that ends after the reader went touches nothing of it.
    LifeGuard alive_;
};

} // namespace vantle
