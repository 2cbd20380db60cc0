#pragma once

#include "platform/process_signal.h"
#include "runtime/cancel_token.h"
#include "terminals/output_source.h"
#include "terminals/source_guard.h"
#include "terminals/tmux/pane_history.h"
#include "terminals/tmux/tmux.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vantle {

// A tmux pane's output: its history as backfill, then live output from a
// pipe of ours on the pane, opened in the same tmux run as the history's
// read, else from reads of the pane. The user's own pipe is left alone.
class TmuxPaneOutput final : public OutputSource {
public:
    // `tmux` talks to the pane's server.
    TmuxPaneOutput(PTYSession& pty, Tmux tmux, QString pane);
    ~TmuxPaneOutput() override;

    const char* name() const override { return "tmux pane"; }
    QCoro::Task<void> start() override;
    void stop() override;
    // Our own pipe hands over every byte the pane shows.
    bool countsEveryByte() const override { return ownPipe_; }
    QCoro::Task<bool> send(QByteArray bytes) override;
    // A window the user looks at keeps its layout: the phone sizes a pane
    // only while no client of the user shows its window.
    QCoro::Task<bool> resize(int cols, int rows) override;

    const QString& pane() const { return pane_; }
    const std::optional<QString>& pipeTempPath() const { return pipeTempPath_; }
    // Whether the pane's pipe is one this source opened (and will close).
    bool ownsPipe() const { return ownPipe_; }

    // A pane's history read for the backfill: its clean lines, and where
    // the pane stood when they were read. Read as our pipe opened: the line
    // the cursor was still writing, which the pipe goes on with, instead.
    struct PaneBacklog {
        QStringList lines;
        std::optional<PaneRead> read;
        QString unfinished;
        qsizetype before = 0; // how far the cursor stood before its end
    };

private:
    using Guard = SourceGuard<TmuxPaneOutput>;
    Guard guard() const { return Guard(pty_, this); }

    // Keeps the pane's history as backfill. Like openPipePane, runs within
    // start(), which keeps the session alive.
    QCoro::Task<PaneBacklog> captureBacklog();
    void keepBackfill(const QStringList& lines);
    // Opens a pipe of ours on a pane that has none, in the same tmux run as
    // the read of its history, which it keeps as backfill; nothing when the
    // pipe is not ours. The user's pipe is left alone (the pane is then read
    // instead).
    QCoro::Task<std::optional<PaneBacklog>> openPipePane();
    // Lets other sessions pipe the pane this one opened or held a pipe on.
    void releasePane();
    void startPaneOutput(PaneBacklog backlog);
    // The pane's position and its rows from `start` on, in one tmux run.
    QCoro::Task<std::optional<PaneRead>> readPaneRows(qint64 start);
    static QCoro::Task<void> pollPaneRows(Guard guard, CancelToken token);
    // The pane's terminal device; empty when tmux does not say.
    QCoro::Task<QString> paneTTY();
    // Whether the pane has a pipe, and the pid of its server.
    struct PipeState {
        bool piped = false;
        qint32 server = 0;
    };
    QCoro::Task<std::optional<PipeState>> panePiped();
    // Tails our pipe's log, its first line going on from the backlog's
    // unfinished one; once the pipe closes (whoever closed it), reads the
    // pane instead, on from the last line the log gave.
    static QCoro::Task<void> tailPipeLog(Guard guard, QString path, qint32 server,
                                         PaneBacklog backlog, CancelToken token);
    // Our pipe closed: its log goes, the pane stays claimed.
    void pipeClosed();
    // Reads the pane on from the last of `shown` (lines that went out
    // another way: its backlog, or our pipe), found among its rows.
    static QCoro::Task<void> readPaneAfter(Guard guard, QStringList shown, CancelToken token);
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

    PTYSession& pty_;
    const Tmux tmux_;
    const QString pane_;
    std::optional<QString> pipeTempPath_;
    bool ownPipe_ = false;
    std::optional<QString> pipedPane_; // claimed while our pipe on it opens or stands
    qint32 pipeServer_ = 0;            // the tmux server that runs our pipe
    PaneHistory paneHistory_;
    std::optional<CancelToken> liveTask_;
};

} // namespace vantle
