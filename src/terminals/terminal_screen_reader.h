#pragma once

#include "discovery/session_types.h"
#include "terminals/input_routes.h"
#include "terminals/kitty_remote.h"
#include "terminals/tmux.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <optional>

namespace vantle {

class AgentSession;

// The text a session's terminal shows, as clean lines, from whatever hosts
// it: cmux, tmux, Terminal.app and iTerm2 through AppleScript, kitty through
// its remote control. A ptw-hosted session gets nothing here (its PTY
// session's headless screen shows it). Reads of one tty are reused while the
// tty is unchanged and the read began less than 2 s ago. Main thread.
class TerminalScreenReader {
public:
    static constexpr qint64 kReuseMs = 2000;
    static constexpr int kCmuxLines = 60;

    // What a read needs of a session, taken when the read starts.
    struct Target {
        qint32 pid = 0;
        QString tty; // the session's own, may be empty
        std::optional<TerminalHost> host;
        ProcessKind kind;
        std::optional<QString> cmuxSurfaceID;
        static Target of(const AgentSession& session);
    };

    explicit TerminalScreenReader(Tmux tmux = {}, CmuxInput* cmux = nullptr);

    // The gated, cached read. Absent when no source answered.
    QCoro::Task<std::optional<QStringList>> readScreen(const AgentSession& session);
    // One uncached read.
    QCoro::Task<std::optional<QStringList>> read(Target target);
    // Forgets what belongs to processes not in `keeping`.
    void prune(const QSet<qint32>& keeping);

    // The cache key: the session's own tty, else its process's terminal.
    std::optional<QString> ttyPath(const Target& target);
    // The terminal device of a process; absent without a pseudo-terminal.
    static std::optional<QString> ttyName(qint32 pid);
    // The device's modification time in nanoseconds; absent when unreadable.
    static std::optional<qint64> ttyModificationTime(const QString& path);

    QCoro::Task<std::optional<QStringList>> tmuxCapture(QString pane) const;
    QCoro::Task<std::optional<QStringList>> tmuxCaptureOfProcess(qint32 pid) const;
    // Terminal.app, then iTerm2, then kitty; never an empty list.
    static QCoro::Task<std::optional<QStringList>> readAppTerminal(QString tty,
                                                                   KittyRemote::Target kitty);

    int cachedReads() const { return static_cast<int>(screenCache_.size()); }
    const QHash<qint32, QString>& ttyByPid() const { return ttyByPid_; }

private:
    struct Gate {
        std::optional<qint64> ttyMtime;
        QDateTime readAt;
    };
    struct ScreenCache {
        std::optional<QStringList> lines;
        Gate gate;
    };
    QCoro::Task<std::optional<QStringList>> readCmux(QString surface, bool errorMeansNothing) const;

    Tmux tmux_;
    CmuxInput defaultCmux_;
    CmuxInput* cmux_;
    QHash<QString, ScreenCache> screenCache_;
    QHash<qint32, QString> ttyByPid_;
};

} // namespace vantle
