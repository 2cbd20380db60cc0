#pragma once

#include "discovery/agent_session.h"
#include "runtime/cancel_token.h"
#include "platform/process_signal.h"
#include "platform/pty.h"
#include "terminals/headless_screen.h"
#include "terminals/output_chunk.h"
#include "terminals/tmux/pane_history.h"
#include "terminals/polled_text.h"
#include "terminals/replay_overlap.h"
#include "terminals/ring_buffer.h"
#include "terminals/app_terminal/terminal_app_bridge.h"
#include "terminals/terminal_tools.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace vantle {

class PtwMirrorReader;
class TerminalHostDriver;

// A session's live connection to its terminal: picks an output source once,
// from the session's host (the table of hosts) and kind, numbers what it delivers into chunks,
// keeps them in the scrollback, feeds the headless screen and hands live
// chunks to the output callback. Lives on the main thread; every operation
// runs there, and readers on other threads hand their bytes over in order.
class PTYSession : public QObject, public std::enable_shared_from_this<PTYSession> {
    Q_OBJECT
public:
    using OutputCallback = std::function<void(const OutputChunk&)>;
    static constexpr qint64 kScrollbackCapacity = 10000;

    // Why the session's own pseudo-terminal did not open.
    struct PTYError {
        enum class Kind { openFailed, setupFailed, slaveFailed, noSlave };
        Kind kind;
        int errorNumber = 0;
        QString description() const;
    };

    // One tmux pane as the pane search reads it.
    struct PaneInfo {
        qint32 pid = 0;
        QString target; // session:window.pane
        QString path;
        QString cmd;
        QString paneID; // the unique id ("%3") that every command targets
        bool operator==(const PaneInfo&) const = default;
    };

    // Takes a snapshot of the session: later changes of it do not reach us.
    PTYSession(const AgentSession& session, OutputCallback onOutput, TerminalTools tools);
    ~PTYSession() override;

    // Chooses and starts the output source; returns when its backfill is done.
    QCoro::Task<void> start();
    // Ends every source and closes every descriptor. Safe to call twice.
    void stop();

    // The single way a live chunk enters the session.
    void emitChunk(const OutputChunk& chunk);
    // Makes a chunk of `bytes` (chunks, past a chunk's size) and emits it.
    void ingest(const QByteArray& bytes);

    // Last-resort input through the session's own source. True when the bytes
    // were delivered; false when no way exists or the way failed.
    QCoro::Task<bool> send(QByteArray bytes);

    // Resizes the headless screen (keeping its text) and the terminal behind
    // the source. Gives whether the terminal took the size (true when only
    // the headless screen exists).
    QCoro::Task<bool> resize(int cols, int rows);
    // Matches the headless screen to the size of the host's terminal, where
    // the host tells it (a ptw-hosted session's tty).
    void syncScreenSize();
    // A tty's size, from its bare name ("pts/3") or its path.
    static std::optional<WindowSize> windowSize(const QString& tty);

    // Output sources.
    // Mirrors the wrapper's output for as long as the session lives: a failed
    // or lost connection is tried again after a short back-off, and the
    // replay of a new connection adds only what the session does not hold.
    void connectPtwMirror(const QString& socketPath);
    std::optional<PTYError> openPTY();
    // A pane's history read for the backfill: its clean lines, and where
    // the pane stood when they were read.
    struct PaneBacklog {
        QStringList lines;
        std::optional<PaneRead> read;
    };
    // Keeps the pane's history as backfill.
    QCoro::Task<PaneBacklog> captureBacklog(QString target);
    // Opens a pipe of ours on a tmux pane that has none; the user's pipe is
    // left alone (the pane is then read instead).
    QCoro::Task<void> openPipePane(QString target);
    // Lets other sessions pipe the pane this one opened or held a pipe on.
    void releasePane();
    // Live output of a tmux pane from the pipe of ours, else from reads of
    // the pane, joined to the backlog read after the pipe opened.
    void startPaneOutput(const QString& target, PaneBacklog backlog);
    QCoro::Task<std::optional<QString>> findTmuxPane(QString cwd, qint32 pid);
    // A Terminal.app or iTerm2 tab, read whole: a backfill (or a notice when
    // nothing can be read), then a read every 0.2 s reporting what changed.
    QCoro::Task<void> startTerminalAppPolling(QString appName, QString tty);
    static QCoro::Task<void> pollTerminalApp(std::weak_ptr<PTYSession> weak, QString appName,
                                             QString tty, CancelToken token);

    // The surface of the first cmux workspace named after the folder: its
    // name, its path, its path from home or its last components, compared
    // whole.
    QCoro::Task<std::optional<QString>> findCmuxSurface(QString cwd);
    static bool workspaceMatches(const QString& workspace, const QString& cwd, const QString& home);
    QCoro::Task<void> backfillCmux(QString surface);
    static QCoro::Task<void> pollCmuxOutput(std::weak_ptr<PTYSession> weak, QString surface,
                                            CancelToken token);

    static std::vector<PaneInfo> parsePaneListing(const QString& listing);
    // The pane whose first process is `pid`. The search then walks the
    // agent's parents, and only then looks at folders.
    static std::optional<QString> paneOfProcess(const std::vector<PaneInfo>& panes, qint32 pid);
    // The one pane whose folder is exactly `cwd`; nothing when none or several are.
    static std::optional<QString> paneOfFolder(const std::vector<PaneInfo>& panes,
                                               const QString& cwd);
    static QString tmuxTarget(const QString& stableKey, const QString& sessionName);
    static QString cwdFromStableKey(const QString& stableKey);
    // One line of terminal output without escape sequences and control
    // characters (tab kept), trimmed; nothing when nothing is left.
    static std::optional<QString> stripANSI(const QString& line);

    const QUuid& sessionID() const { return sessionID_; }
    qint32 pid() const { return pid_; }
    const ProcessKind& kind() const { return kind_; }
    const std::optional<TerminalHost>& host() const { return host_; }
    const QString& stableKey() const { return stableKey_; }
    const RingBuffer<OutputChunk>& scrollback() const { return scrollback_; }
    quint64 sequence() const { return sequence_; }
    // Numbers the chunks to come on from `last`, before the session starts:
    // one that takes another's place for the same session goes on from its
    // numbers, so that each number stands for one chunk.
    void numberAfter(quint64 last) { sequence_ = last; }
    HeadlessScreen& screen() { return screen_; }
    const std::optional<QString>& tmuxTarget() const { return tmuxTarget_; }
    const std::optional<QString>& pipeTempPath() const { return pipeTempPath_; }
    // Whether the pane's pipe is one this session opened (and will close).
    bool ownsPipe() const { return ownPipe_; }
    // Whether the search for the session's tmux pane ended because tmux did
    // not answer in time (a loaded machine): the session has no source, and
    // a new one may look again.
    bool paneSearchUnanswered() const { return paneSearchUnanswered_; }
    // Whether the source hands over every byte the terminal shows, so that
    // the chunk count tells of all output: the ptw mirror, or our own pipe.
    bool countsEveryByte() const { return ownPipe_ || mirrorReading(); }
    int masterFD() const { return masterFD_; }
    int slaveFD() const { return slaveFD_; }
    int ptwFD() const { return ptwFD_; }
    const QString& slavePath() const { return slavePath_; }
    bool mirrorReading() const;
    // Connections the mirror has made so far.
    int mirrorConnections() const { return mirrorConnections_; }
    const QDateTime& lastOutputAt() const { return lastOutputAt_; }
    const std::optional<QString>& terminalTTY() const { return terminalTTY_; }
    const std::optional<QString>& cmuxSurfaceID() const { return cmuxSurfaceID_; }

private:
    OutputChunk makeChunk(QByteArray bytes);
    // Backfill: numbered like every chunk, kept only in the scrollback.
    void appendBackfill(QByteArray bytes);
    void readMaster();
    QCoro::Task<QString> readTerminalApp(QString appName, QString tty);
    void emitLines(const QStringList& lines);
    // The monotonic clock in milliseconds, for the polled texts.
    static qint64 monotonicMs();
    bool attachMirror();
    void mirrorBytes(const QByteArray& bytes);
    void mirrorEnded(int connection);
    static QCoro::Task<void> reconnectMirror(std::weak_ptr<PTYSession> weak, CancelToken token);
    static QCoro::Task<void> settleReplay(std::weak_ptr<PTYSession> weak, CancelToken token);
    QCoro::Task<void> startTmuxSource(QString paneID);
    QCoro::Task<void> startCmuxSource(QString surface);
    QCoro::Task<QString> readCmux(QString surface);
    // The pane's position and its rows from `start` on, in one tmux run.
    QCoro::Task<std::optional<PaneRead>> readPaneRows(QString pane, qint64 start);
    static QCoro::Task<void> pollPaneRows(std::weak_ptr<PTYSession> weak, QString pane,
                                          CancelToken token);
    // The pane's terminal device; empty when tmux does not say.
    QCoro::Task<QString> paneTTY(QString pane);
    // Whether the pane has a pipe, and the pid of its server.
    struct PipeState {
        bool piped = false;
        qint32 server = 0;
    };
    QCoro::Task<std::optional<PipeState>> panePiped(QString pane);
    // Reads a whole text every 0.2 s and emits what `polled` finds new in it.
    static QCoro::Task<void> pollWhole(std::weak_ptr<PTYSession> weak,
                                       std::function<QCoro::Task<QString>(PTYSession&)> read,
                                       PolledText PTYSession::*polled, CancelToken token);
    // Tails our pipe's log; once the pipe closes (whoever closed it), reads
    // the pane instead, on from the last line the log gave.
    static QCoro::Task<void> tailPipeLog(std::weak_ptr<PTYSession> weak, QString path,
                                         QString pane, qint32 server, QStringList backlog,
                                         CancelToken token);
    // Our pipe closed: its log goes, the pane stays claimed.
    void pipeClosed();
    // Reads the pane on from the last of `shown` (lines that went out
    // another way: its backlog, or our pipe), found among its rows.
    static QCoro::Task<void> readPaneAfter(std::weak_ptr<PTYSession> weak, QString pane,
                                           QStringList shown, CancelToken token);
    // Whether our pipe's writer is gone: found once in the process table,
    // then watched through a handle on it. Main thread.
    struct PipeWatch {
        std::optional<ProcessHandle> writer;
        bool looking = false;
        int misses = 0;

        // Never waits: a look for the writer runs on its own.
        static bool closed(const std::shared_ptr<PipeWatch>& watch, const QString& path,
                           qint32 server);
        static QCoro::Task<void> findWriter(std::shared_ptr<PipeWatch> watch, QString path,
                                            qint32 server);
    };

    const QUuid sessionID_;
    const qint32 pid_;
    const ProcessKind kind_;
    const std::optional<TerminalHost> host_;
    const TerminalHostDriver& hostDriver_; // chosen once, from the table of hosts
    const QString stableKey_;
    RingBuffer<OutputChunk> scrollback_{kScrollbackCapacity};
    OutputCallback onOutput_;
    quint64 sequence_ = 0;
    HeadlessScreen screen_;
    std::optional<QString> tmuxTarget_;
    std::optional<QString> pipeTempPath_;
    bool ownPipe_ = false;
    bool paneSearchUnanswered_ = false;
    std::optional<QString> pipedPane_; // claimed while our pipe on it opens or stands
    qint32 pipeServer_ = 0; // the tmux server that runs our pipe
    PaneHistory paneHistory_;
    std::optional<CancelToken> liveTask_;
    int masterFD_ = -1;
    int slaveFD_ = -1;
    QString slavePath_;
    std::unique_ptr<QSocketNotifier> ptyReadTask_;
    int ptwFD_ = -1;
    std::unique_ptr<PtwMirrorReader> ptwReadThread_;
    QString mirrorPath_;
    ReplayOverlap mirrorOverlap_;
    CancelToken mirrorToken_;
    int mirrorConnections_ = 0;
    bool mirrorReconnecting_ = false;
    quint64 mirrorBlocks_ = 0; // blocks received, to tell a quiet connection
    std::optional<QString> terminalAppName_;
    std::optional<QString> terminalTTY_;
    PolledText terminalText_;
    std::optional<QString> cmuxSurfaceID_;
    PolledText cmuxText_;
    TerminalAppBridge terminalBridge_;
    QDateTime lastOutputAt_;
    TerminalTools tools_;
    bool stopped_ = false;
};

} // namespace vantle
