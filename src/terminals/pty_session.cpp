#include "terminals/pty_session.h"

#include "discovery/agent_kind.h"
#include "runtime/clock.h"
#include "runtime/detached_tasks.h"
#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"
#include "terminals/cmux/cmux_socket.h"
#include "terminals/key_texts.h"
#include "terminals/tmux/pipe_log.h"
#include "terminals/ptw/ptw_mirror_reader.h"
#include "terminals/terminal_hosts.h"

#include <QSocketNotifier>

namespace vantle {

QString PTYSession::PTYError::description() const {
    switch (kind) {
    case Kind::openFailed: return QStringLiteral("posix_openpt failed: %1").arg(errorNumber);
    case Kind::setupFailed: return QStringLiteral("grantpt/unlockpt failed: %1").arg(errorNumber);
    case Kind::slaveFailed: return QStringLiteral("slave open failed: %1").arg(errorNumber);
    case Kind::noSlave: return QStringLiteral("ptsname returned nil");
    }
    return {};
}

PTYSession::PTYSession(const AgentSession& session, OutputCallback onOutput, TerminalTools tools)
    : sessionID_(session.id()), pid_(session.pid()), kind_(session.kind()), host_(session.host()),
      hostDriver_(terminalHost(host_, kind_)), stableKey_(session.stableKey()),
      onOutput_(std::move(onOutput)), lastOutputAt_(AgentSession::distantPast()),
      tools_(std::move(tools)) {}

PTYSession::~PTYSession() {
    stop();
}

QCoro::Task<void> PTYSession::start() {
    syncScreenSize();
    if (hostDriver_.attachOutput(*this))
        co_return;
    switch (kindRoad(kind_.kind())) {
    case KindRoad::agent: {
        // A pane of another tmux server than the user's default one: the
        // discovery found it there, and every command goes to that server.
        if (host_ && host_->kind() == TerminalHost::Case::tmuxPane &&
            !host_->tmuxSocket().isEmpty()) {
            tools_.tmux = tools_.tmux.onSocket(host_->tmuxSocket());
            co_await startTmuxSource(host_->paneID());
            break;
        }
        const QString cwd = cwdFromStableKey(stableKey_);
        if (tools_.cmux && tools_.cmux->socketExists()) {
            const std::optional<QString> surface = co_await findCmuxSurface(cwd);
            if (stopped_)
                break;
            if (surface) {
                co_await startCmuxSource(*surface);
                break;
            }
        }
        const std::optional<QString> pane = co_await findTmuxPane(cwd, pid_);
        if (pane && !stopped_)
            co_await startTmuxSource(*pane);
        break;
    }
    case KindRoad::tmux: {
        const QString target = tmuxTarget(stableKey_, kind_.sessionName());
        const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
        const QString windowPane = target.mid(colon + 1);
        const qsizetype dot = windowPane.indexOf(QLatin1Char('.'));
        const Tmux tmux = tools_.tmux;
        const std::optional<QString> pane =
            co_await tmux.paneID(target.left(colon), windowPane.left(dot), windowPane.mid(dot + 1));
        if (pane && !stopped_)
            co_await startTmuxSource(*pane);
        break;
    }
    case KindRoad::shell:
        openPTY(); // a failure leaves the session without output
        break;
    case KindRoad::terminal: {
        terminalAppName_ = kind_.appName();
        terminalTTY_ = kind_.tty();
        co_await startTerminalAppPolling(kind_.appName(), kind_.tty());
        if (stopped_)
            break;
        CancelToken token;
        liveTask_ = token;
        pollTerminalApp(weak_from_this(), kind_.appName(), kind_.tty(), token);
        break;
    }
    case KindRoad::cmux: co_await startCmuxSource(kind_.surfaceID()); break;
    case KindRoad::unknown: break;
    }
}

QCoro::Task<void> PTYSession::startTmuxSource(QString paneID) {
    tmuxTarget_ = paneID;
    const auto self = weak_from_this().lock(); // alive while the backlog is read
    // The live side first, then the backlog: what the pane writes between
    // the two is in both, and the join keeps it once.
    co_await openPipePane(paneID);
    if (stopped_)
        co_return;
    PaneBacklog backlog = co_await captureBacklog(paneID);
    if (!stopped_)
        startPaneOutput(paneID, std::move(backlog));
}

void PTYSession::stop() {
    // First: a cancel below resumes a source inline, and what it read then
    // must not become a chunk (the session taking our place numbers on).
    stopped_ = true;
    mirrorToken_.cancel();
    if (liveTask_) {
        CancelToken token = *liveTask_;
        liveTask_.reset();
        token.cancel();
    }
    if (ptyReadTask_) {
        ptyReadTask_->setEnabled(false);
        ptyReadTask_.reset();
    }
    // Only a pipe we opened, and only while it is still ours: the user's own
    // (even one that replaced ours) stays as it is.
    if (tmuxTarget_ && ownPipe_ && pipeTempPath_)
        DetachedTasks::start(
            PipeLog::closeIfOurs(tools_.tmux, *tmuxTarget_, *pipeTempPath_, pipeServer_));
    ownPipe_ = false;
    releasePane();
    if (pipeTempPath_) {
        PipeLog::remove(*pipeTempPath_);
        pipeTempPath_.reset();
    }
    FileDescriptor::close(masterFD_);
    FileDescriptor::close(slaveFD_);
    if (ptwReadThread_) {
        ptwReadThread_->stop();
        ptwReadThread_.reset();
    }
    FileDescriptor::close(ptwFD_);
}

OutputChunk PTYSession::makeChunk(QByteArray bytes) {
    OutputChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.sessionID = sessionID_;
    chunk.sequence = ++sequence_;
    chunk.data = std::move(bytes);
    chunk.stream = OutputChunk::StreamKind::stdout;
    chunk.timestamp = Clock::current().now();
    return chunk;
}

void PTYSession::appendBackfill(QByteArray bytes) {
    OutputChunk chunk = makeChunk(std::move(bytes));
    chunk.backfill = true;
    scrollback_.append(std::move(chunk));
}

void PTYSession::emitChunk(const OutputChunk& chunk) {
    lastOutputAt_ = Clock::current().now();
    scrollback_.append(chunk);
    screen_.feed(chunk.data);
    if (onOutput_)
        onOutput_(chunk);
}

void PTYSession::ingest(const QByteArray& bytes) {
    // A stopped session's last reads (a queued mirror block, the pipe log's
    // tail) go nowhere: its numbers are another session's from here on.
    if (stopped_)
        return;
    if (bytes.size() <= OutputChunk::kMostBytes) {
        emitChunk(makeChunk(bytes));
        return;
    }
    for (qsizetype at = 0; at < bytes.size(); at += OutputChunk::kMostBytes)
        emitChunk(makeChunk(bytes.mid(at, OutputChunk::kMostBytes)));
}

QCoro::Task<bool> PTYSession::send(QByteArray bytes) {
    if (tmuxTarget_) {
        // Copies: the session may be gone when tmux returns.
        const Tmux tmux = tools_.tmux;
        const QString pane = *tmuxTarget_;
        if (bytes == KeyTexts::ctrlC.toLatin1())
            co_return co_await tmux.sendKey(pane, KeyTexts::tmuxName(KeyTexts::Key::ctrlC));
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
        co_return co_await tmux.sendKey(pane, KeyTexts::tmuxName(KeyTexts::Key::enter));
    }
    if (terminalTTY_ && !terminalTTY_->isEmpty()) {
        QByteArray typed = bytes;
        if (bytes != QByteArray("\x03", 1) && bytes != QByteArray("\x04", 1)) {
            const QString text = QString::fromUtf8(bytes);
            if (text.isEmpty() || text.toUtf8() != bytes)
                co_return false; // empty or not UTF-8: not typed
            typed = QString(text).replace(QLatin1Char('\n'), QLatin1Char('\r')).toUtf8();
        }
        co_return terminalBridge_.typeIntoTTY(*terminalTTY_, typed);
    }
    if (masterFD_ >= 0) {
        // The master is non-blocking: what the terminal cannot take now is
        // reported as not delivered instead of stalling everyone.
        const qint64 written =
            FileDescriptor::writeAvailable(masterFD_, bytes.constData(), bytes.size());
        co_return written == bytes.size();
    }
    // A ptw-hosted session types through its socket; other sessions have no way here.
    co_return false;
}

QCoro::Task<bool> PTYSession::resize(int cols, int rows) {
    screen_.resize(cols, rows);
    if (tmuxTarget_) {
        const Tmux tmux = tools_.tmux;
        const QString pane = *tmuxTarget_;
        // A window the user looks at keeps its layout: the phone sizes a
        // pane only while no client of the user shows its window.
        QStringList ask{"display-message", "-p", "-t", pane, "#{window_active_clients}"};
        const CommandResult shown = co_await tmux.run(std::move(ask));
        if (!shown.ok || shown.output.trimmed() != QLatin1String("0"))
            co_return false;
        QStringList args{"resize-pane",        "-t", pane, "-x", QString::number(cols), "-y",
                         QString::number(rows)};
        const CommandResult result = co_await tmux.run(std::move(args));
        co_return result.ok;
    }
    if (masterFD_ >= 0)
        co_return Pty::setWindowSize(masterFD_, cols, rows);
    co_return true;
}

void PTYSession::syncScreenSize() {
    hostDriver_.matchScreenSize(*this);
}

std::optional<WindowSize> PTYSession::windowSize(const QString& tty) {
    const QString path =
        tty.startsWith(QLatin1String("/dev/")) ? tty : QStringLiteral("/dev/") + tty;
    return Pty::windowSize(path);
}

bool PTYSession::mirrorReading() const {
    return ptwReadThread_ && ptwReadThread_->isReading();
}

} // namespace vantle
