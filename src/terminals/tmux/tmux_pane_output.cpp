// A tmux pane's history and its live output, piped or read.
#include "terminals/tmux/tmux_pane_output.h"

#include "runtime/clock.h"
#include "runtime/detached_tasks.h"
#include "runtime/pool_hop.h"
#include "terminals/cell_width.h"
#include "terminals/key_texts.h"
#include "terminals/process_writes.h"
#include "terminals/pty_session.h"
#include "terminals/stream_lines.h"
#include "terminals/terminals_log.h"
#include "terminals/tmux/pipe_log.h"
#include "terminals/tmux/pipe_opening.h"

#include <QFile>
#include <QSet>

namespace vantle {

namespace {
constexpr Duration kTailInterval{150};
// What one look at a pipe log takes in at most: a flood of lines becomes that
// many chunks at once, each held until it went out, so a larger log is taken
// over several looks, the rest waiting on disk. A look that found more comes
// back at once, once the event loop has passed on what it took.
constexpr qint64 kMaxTailRead = 512 * 1024;
constexpr Duration kTailAgain{1};
// How often the tail looks whether our pipe still stands: under a second.
constexpr int kPipeCheckPasses = 6;
// Lines kept to find a pane's place by once our pipe on it closed.
constexpr qsizetype kRecentLines = 64;
constexpr Duration kPaneReadInterval{200};
// A pane whose terminal nobody wrote to is still read this often: what the
// kernel echoes in cooked mode, or a writer out of sight (another session's
// process that opened the device by its path), is written by no process we
// count.
constexpr qint64 kQuietReadMs = 3000;

// Lines as a pane `width` cells wide shows them in its rows, each row as
// read back clean: a line wider than the pane takes several rows (tmux
// wraps it, and a wide character that does not fit starts the next row), a
// tab is spaces to the next stop of 8. Rows of blanks alone read as none.
QStringList asRows(const QStringList& lines, qint64 width) {
    if (width <= 0)
        return lines;
    QStringList rows;
    for (const QString& line : lines) {
        QString row;
        qint64 used = 0;
        const auto endRow = [&] {
            const QString text = row.trimmed();
            if (!text.isEmpty())
                rows.append(text);
            row.clear();
            used = 0;
        };
        for (const char32_t c : line.toUcs4()) {
            if (c == U'\t') {
                const qint64 stop = std::min<qint64>(width, (used / 8 + 1) * 8);
                row += QString(stop - used, QLatin1Char(' '));
                used = stop;
                if (used >= width)
                    endRow();
                continue;
            }
            const int cells = cellWidth(c);
            if (used + cells > width)
                endRow();
            row += QString::fromUcs4(&c, 1);
            used += cells;
        }
        endRow();
    }
    return rows;
}

// The panes on which a session of ours opens or holds its pipe. Main thread.
QSet<QString>& panesOursPipe() {
    static QSet<QString> panes;
    return panes;
}
} // namespace

TmuxPaneOutput::TmuxPaneOutput(PTYSession& pty, Tmux tmux, QString pane)
    : pty_(pty), tmux_(std::move(tmux)), pane_(std::move(pane)) {}

TmuxPaneOutput::~TmuxPaneOutput() {
    stop();
}

QCoro::Task<void> TmuxPaneOutput::start() {
    // Alive while the pipe opens and the backlog is read: both run within.
    const auto self = pty_.weak_from_this().lock();
    std::optional<PaneBacklog> piped = co_await openPipePane();
    if (pty_.stopped())
        co_return;
    if (!piped)
        piped = co_await captureBacklog();
    if (!pty_.stopped())
        startPaneOutput(std::move(*piped));
}

void TmuxPaneOutput::stop() {
    if (liveTask_) {
        CancelToken token = *liveTask_;
        liveTask_.reset();
        token.cancel();
    }
    // Only a pipe we opened, and only while it is still ours: the user's own
    // (even one that replaced ours) stays as it is.
    if (ownPipe_ && pipeTempPath_)
        DetachedTasks::start(PipeLog::closeIfOurs(tmux_, pane_, *pipeTempPath_, pipeServer_));
    ownPipe_ = false;
    releasePane();
    if (pipeTempPath_) {
        PipeLog::remove(*pipeTempPath_);
        pipeTempPath_.reset();
    }
}

QCoro::Task<bool> TmuxPaneOutput::send(QByteArray bytes) {
    // Copies: the session may be gone when tmux returns.
    const Tmux tmux = tmux_;
    const QString pane = pane_;
    if (bytes == KeyTexts::ctrlC.toLatin1())
        co_return co_await tmux.sendKey(pane, tmuxKeyName(KeyTexts::Key::ctrlC));
    const bool line = bytes.endsWith('\r') || bytes.endsWith('\n');
    if (!line) // keys stay keys: no Enter after them
        co_return co_await tmux.sendBytes(pane, bytes);
    QString text = QString::fromUtf8(bytes);
    while (!text.isEmpty() && (text.front() == u'\r' || text.front() == u'\n'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.chop(1);
    if (!text.isEmpty() && !co_await tmux.sendText(pane, text))
        co_return false;
    co_return co_await tmux.sendKey(pane, tmuxKeyName(KeyTexts::Key::enter));
}

QCoro::Task<bool> TmuxPaneOutput::resize(int cols, int rows) {
    const Tmux tmux = tmux_;
    const QString pane = pane_;
    QStringList ask{"display-message", "-p", "-t", pane, "#{window_active_clients}"};
    const CommandResult shown = co_await tmux.run(std::move(ask));
    if (!shown.ok || shown.output.trimmed() != QLatin1String("0"))
        co_return false;
    QStringList args{"resize-pane",        "-t", pane, "-x", QString::number(cols), "-y",
                     QString::number(rows)};
    const CommandResult result = co_await tmux.run(std::move(args));
    co_return result.ok;
}

QCoro::Task<TmuxPaneOutput::PaneBacklog> TmuxPaneOutput::captureBacklog() {
    const Tmux tmux = tmux_;
    const QString target = pane_;
    const CommandResult result = co_await tmux.run(PipeOpening::historyArguments(target));
    if (!result.ok || result.output.isEmpty() || pty_.stopped())
        co_return PaneBacklog{};
    PaneBacklog backlog;
    backlog.lines = PolledText::cleanLines(result.output);
    keepBackfill(backlog.lines);
    // The pane is read on from the backlog's last line.
    backlog.read = co_await readPaneRows(-4 * PaneHistory::kAnchorRows);
    co_return backlog;
}

void TmuxPaneOutput::keepBackfill(const QStringList& lines) {
    for (const QString& line : lines)
        pty_.appendBackfill(line.toUtf8() + '\n');
}

QCoro::Task<std::optional<TmuxPaneOutput::PipeState>> TmuxPaneOutput::panePiped() {
    const Tmux tmux = tmux_;
    const QString pane = pane_;
    QStringList args{"display-message", "-p", "-t", pane, "#{pane_pipe} #{pid}"};
    const CommandResult result = co_await tmux.run(std::move(args));
    const QStringList fields = result.output.trimmed().split(QLatin1Char(' '));
    if (!result.ok || fields.size() != 2 ||
        (fields[0] != QLatin1String("0") && fields[0] != QLatin1String("1")))
        co_return std::nullopt;
    co_return PipeState{fields[0] == QLatin1String("1"), fields[1].toInt()};
}

QCoro::Task<std::optional<PaneRead>> TmuxPaneOutput::readPaneRows(qint64 start) {
    const Tmux tmux = tmux_;
    const QString pane = pane_;
    // The position again after the rows: a user's hook may run between.
    QStringList args{"display-message", "-p",  "-t", pane, PanePosition::format(), ";",
                     "capture-pane",    "-p",  "-e", "-t", pane,
                     "-S",              QString::number(start), ";",
                     "display-message", "-p",  "-t", pane, PanePosition::format()};
    const CommandResult result = co_await tmux.run(std::move(args));
    if (!result.ok)
        co_return std::nullopt;
    QString rest;
    std::optional<PaneRead> read = PaneRead::parse(result.output, start, &rest);
    if (!read)
        co_return std::nullopt;
    // The last line: rows the pane wrote between the commands come before it.
    const QString tail = rest.trimmed();
    read->after = PanePosition::parse(tail.mid(tail.lastIndexOf(QLatin1Char('\n')) + 1));
    if (!read->after)
        co_return std::nullopt;
    co_return read;
}

QCoro::Task<std::optional<TmuxPaneOutput::PaneBacklog>> TmuxPaneOutput::openPipePane() {
    const QString target = pane_;
    // "pipe-pane -o" on a pane that has a pipe closes that pipe and opens
    // none: a pane already piped (by the user, or by another session of ours
    // on the same pane, between our look and our pipe) is only ever read.
    // Pane ids are per server.
    const QString claim = tmux_.socket() + QLatin1Char('|') + target;
    if (panesOursPipe().contains(claim))
        co_return std::nullopt;
    panesOursPipe().insert(claim);
    pipedPane_ = claim;
    const std::optional<PipeState> piped = co_await panePiped();
    if (pty_.stopped() || !piped || piped->piped) {
        releasePane();
        co_return std::nullopt;
    }
    const std::optional<PipeLog> log = PipeLog::create(target);
    if (!log) {
        // No private log: no pipe rather than an unsafe one.
        qCDebug(lcTerminals) << "no private pipe log; the pane is read instead";
        releasePane();
        co_return std::nullopt;
    }
    pipeTempPath_ = log->path();
    const Tmux tmux = tmux_;
    const CommandResult result =
        co_await tmux.run(PipeOpening::arguments(target, log->pipeCommand()));
    std::optional<PipeOpening> opening = result.ok ? PipeOpening::parse(result.output) : std::nullopt;
    std::optional<PipeState> opened;
    if (opening)
        opened = PipeState{opening->piped, opening->server};
    else // the run said nothing readable: the pipe may stand all the same
        opened = co_await panePiped();
    const bool ours = opened && opened->piped;
    // Without the history read with it, a pipe of ours is no use.
    if (ours && (pty_.stopped() || !opening))
        DetachedTasks::start(PipeLog::closeIfOurs(tmux, target, log->path(), opened->server));
    if (pty_.stopped())
        co_return std::nullopt;
    if (ours && opening) {
        ownPipe_ = true;
        pipeServer_ = opened->server;
        const PipeOpening::Backlog read = opening->backlog();
        keepBackfill(read.lines);
        co_return PaneBacklog{read.lines, std::nullopt, read.unfinished, read.before};
    }
    PipeLog::remove(*pipeTempPath_);
    pipeTempPath_.reset();
    releasePane();
    co_return std::nullopt;
}

void TmuxPaneOutput::releasePane() {
    if (pipedPane_)
        panesOursPipe().remove(*std::exchange(pipedPane_, std::nullopt));
}

void TmuxPaneOutput::startPaneOutput(PaneBacklog backlog) {
    CancelToken token;
    liveTask_ = token;
    if (ownPipe_ && pipeTempPath_) {
        tailPipeLog(guard(), *pipeTempPath_, pipeServer_, std::move(backlog), token);
        return;
    }
    // Read on from where the backlog's read left the pane.
    if (!backlog.read) {
        pollPaneRows(guard(), token);
        return;
    }
    readPaneAfter(guard(), std::move(backlog.lines), token);
}

QCoro::Task<QString> TmuxPaneOutput::paneTTY() {
    const Tmux tmux = tmux_;
    const QString pane = pane_;
    QStringList args{"display-message", "-p", "-t", pane, "#{pane_tty}"};
    const CommandResult result = co_await tmux.run(std::move(args));
    const QString tty = result.output.trimmed();
    if (!result.ok || !tty.startsWith(QLatin1String("/dev/")))
        co_return QString();
    co_return tty;
}

QCoro::Task<void> TmuxPaneOutput::pollPaneRows(Guard guard, CancelToken token) {
    // A read that began too late is made again at once, a few times at most.
    constexpr int kReadsPerPass = 4;
    QString tty;
    {
        auto self = guard.lock();
        if (!self || self.session->stopped())
            co_return;
        auto asking = self->paneTTY();
        self.reset();
        tty = co_await asking;
    }
    // What the terminal's processes had written before the last read: while
    // it stands, the pane shows what that read saw.
    std::optional<TerminalWrites> readAfter;
    qint64 lastReadAt = 0;
    while (!token.isCancelled()) {
        // On the same beat in every pane, so that their counts come close
        // together and share one listing of the processes.
        // A wake a little early does not make two reads at once.
        const qint64 beat = kPaneReadInterval.count();
        qint64 wait = beat - PTYSession::monotonicMs() % beat;
        if (wait < beat / 4)
            wait += beat;
        auto sleeping = Clock::current().sleep(Duration(wait), token);
        if (!co_await sleeping)
            co_return;
        std::optional<TerminalWrites> written;
        if (!tty.isEmpty()) {
            auto counting = onPool([tty] { return ProcessWrites::current().terminalWrites(tty); });
            written = co_await counting;
            auto self = guard.lock();
            if (!self || self.session->stopped())
                co_return;
            const qint64 now = PTYSession::monotonicMs();
            if (written && readAfter == written && now - lastReadAt < kQuietReadMs &&
                !self->paneHistory_.releaseDue(now))
                continue;
        }
        for (int pass = 0; pass < kReadsPerPass; ++pass) {
            std::optional<PaneRead> read;
            {
                auto self = guard.lock();
                if (!self || self.session->stopped())
                    co_return;
                auto reading = self->readPaneRows(self->paneHistory_.captureStart());
                self.reset(); // a removed session is not kept for the read
                read = co_await reading;
            }
            auto self = guard.lock();
            if (!self || self.session->stopped())
                co_return;
            if (!read) {
                readAfter.reset();
                break;
            }
            readAfter = written;
            lastReadAt = PTYSession::monotonicMs();
            const PaneHistory::Result found = self->paneHistory_.next(*read, lastReadAt);
            self.session->emitLines(found.lines);
            if (!found.readAgain)
                break;
        }
    }
}

QCoro::Task<void> TmuxPaneOutput::tailPipeLog(Guard guard, QString path, qint32 server,
                                              PaneBacklog backlog, CancelToken token) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        co_return;
    // The last lines handed on, to find the pane's place by should the pipe close.
    QStringList recent =
        backlog.lines.mid(std::max<qsizetype>(0, backlog.lines.size() - kRecentLines));
    // The log begins where the backlog ends, inside the line the cursor was
    // writing: that line's start comes first, the cursor back where it stood.
    QByteArray unfinished =
        (backlog.unfinished + QString(backlog.before, QLatin1Char('\b'))).toUtf8();
    // Stateful: a character or a sequence split across two reads is finished
    // by the next, a line by the read that ends it.
    StreamLines lines;
    bool more = false;
    const auto watch = std::make_shared<PipeWatch>();
    for (int looks = 0;;) {
        const bool waitedFully =
            co_await Clock::current().sleep(more ? kTailAgain : kTailInterval, token);
        // The pipe may close under us: the user's own "pipe-pane -o" toggles
        // ours off. Everything it wrote is in the log by then. Looked at every
        // few full waits, not while a flood is taken in.
        const bool closed = waitedFully && !more && ++looks % kPipeCheckPasses == 0 &&
                            PipeWatch::closed(watch, path, server);
        auto self = guard.lock();
        if (!self)
            break;
        // Once closed, the log is whole: all of it goes before the pane is read.
        QByteArray bytes = closed ? file.readAll() : file.read(kMaxTailRead);
        more = bytes.size() == kMaxTailRead;
        if (!unfinished.isEmpty())
            bytes.prepend(std::exchange(unfinished, QByteArray()));
        const QList<StreamLines::Piece> pieces = lines.feedPieces(bytes, PTYSession::monotonicMs());
        // One read, one chunk (pieces of a chunk's size at most).
        QByteArray out;
        for (const StreamLines::Piece& piece : pieces) {
            out += piece.text.toUtf8();
            if (piece.ended)
                out += '\n';
            recent.append(piece.text);
        }
        if (!out.isEmpty())
            self.session->ingest(out);
        if (recent.size() > 2 * kRecentLines)
            recent = recent.mid(recent.size() - kRecentLines);
        if (!waitedFully || token.isCancelled())
            break;
        if (closed && !self.session->stopped()) {
            qCDebug(lcTerminals) << "our pipe on a pane closed; the pane is read instead";
            self->pipeClosed();
            self.reset();
            file.close();
            co_await readPaneAfter(guard, std::move(recent), token);
            co_return;
        }
    }
}

void TmuxPaneOutput::pipeClosed() {
    // The claim on the pane stays: no session of ours pipes it again while
    // the user may be toggling their own pipe on it.
    ownPipe_ = false;
    if (pipeTempPath_) {
        PipeLog::remove(*pipeTempPath_);
        pipeTempPath_.reset();
    }
}

QCoro::Task<void> TmuxPaneOutput::readPaneAfter(Guard guard, QStringList shown,
                                                CancelToken token) {
    // Far enough back for what the pane wrote since those lines; older rows
    // only when they are not found there.
    constexpr qint64 kFurthestBack = qint64(1) << 16;
    // A read the pane moved under (a user's hook between the commands) is
    // made again, a few times at most.
    constexpr int kMovedTries = 4;
    int moved = 0;
    // With nothing shown, all the pane holds is new: its whole history at once.
    qint64 back = shown.isEmpty() ? kFurthestBack : 4 * PaneHistory::kAnchorRows;
    while (!token.isCancelled()) {
        std::optional<PaneRead> read;
        {
            auto self = guard.lock();
            if (!self || self.session->stopped())
                co_return;
            auto reading = self->readPaneRows(-back);
            self.reset();
            read = co_await reading;
        }
        auto self = guard.lock();
        if (!self || self.session->stopped())
            co_return;
        if (!read)
            break; // read on as any pane, should it still be there
        if (read->after != read->at && ++moved < kMovedTries)
            continue;
        // Lines that went out whole (through our pipe) are found as the
        // pane's rows hold them.
        if (self->paneHistory_.resume(*read, asRows(shown, read->at.width),
                                      PTYSession::monotonicMs()))
            break;
        if (back >= kFurthestBack) {
            self->paneHistory_.start(*read, PTYSession::monotonicMs());
            break;
        }
        back *= 4;
    }
    co_await pollPaneRows(std::move(guard), std::move(token));
}

bool TmuxPaneOutput::PipeWatch::closed(const std::shared_ptr<PipeWatch>& watch, const QString& path,
                                   qint32 server) {
    if (watch->writer)
        return watch->writer->hasEnded();
    // The writer is looked for beside the tail, which reads on meanwhile; it
    // may not have opened the log at the first look on a loaded machine, so
    // only a second miss counts.
    if (!watch->looking) {
        watch->looking = true;
        DetachedTasks::start(findWriter(watch, path, server));
    }
    return watch->misses >= 2;
}

QCoro::Task<void> TmuxPaneOutput::PipeWatch::findWriter(std::shared_ptr<PipeWatch> watch,
                                                    QString path, qint32 server) {
    auto finding = onPool([path, server] { return PipeLog::writers(path, server); });
    const QList<qint32> found = co_await finding;
    watch->looking = false;
    if (!found.isEmpty())
        watch->writer = ProcessHandle::open(found.first());
    watch->misses = watch->writer ? 0 : watch->misses + 1;
}

} // namespace vantle
