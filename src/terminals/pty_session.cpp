#include "terminals/pty_session.h"

#include "runtime/clock.h"
#include "terminals/screen_limits.h"
#include "terminals/terminal_host_driver.h"
#include "terminals/terminal_tools.h"
#include "terminals/terminals_log.h"

namespace vantle {

PTYSession::PTYSession(const AgentSession& session, const TerminalHostDriver& hostDriver,
                       OutputCallback onOutput, TerminalTools tools)
    : sessionID_(session.id()), pid_(session.pid()), kind_(session.kind()), host_(session.host()),
      hostDriver_(hostDriver), stableKey_(session.stableKey()), onOutput_(std::move(onOutput)),
      tools_(std::make_unique<const TerminalTools>(std::move(tools))),
      lastOutputAt_(AgentSession::distantPast()) {}

PTYSession::~PTYSession() {
    stop();
}

QCoro::Task<void> PTYSession::start() {
    syncScreenSize();
    // The caller keeps this session alive while it starts.
    auto finding = hostDriver_.findSource(*this);
    std::unique_ptr<OutputSource> found = co_await finding;
    if (!found || stopped_ || source_)
        co_return;
    source_ = std::move(found);
    qCDebug(lcTerminals) << "output source" << source_->name() << "for" << sessionID_;
    co_await source_->start();
}

void PTYSession::stop() {
    // First: a source's stop resumes its reads inline, and what they read
    // then must not become a chunk (the session taking our place numbers on).
    stopped_ = true;
    if (source_)
        source_->stop();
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

void PTYSession::keep(OutputChunk chunk) {
    if (scrollback_.count() == scrollback_.capacity())
        scrollbackBytes_ -= scrollback_.oldest().data.size();
    scrollbackBytes_ += chunk.data.size();
    scrollback_.append(std::move(chunk));
    // The newest chunk stays, however large.
    while (scrollbackBytes_ > kScrollbackBytes && scrollback_.count() > 1) {
        scrollbackBytes_ -= scrollback_.oldest().data.size();
        scrollback_.dropOldest();
    }
}

void PTYSession::appendBackfill(QByteArray bytes) {
    OutputChunk chunk = makeChunk(std::move(bytes));
    chunk.backfill = true;
    keep(std::move(chunk));
}

void PTYSession::emitChunk(const OutputChunk& chunk) {
    lastOutputAt_ = Clock::current().now();
    keep(chunk);
    screen_.feed(chunk.data);
    if (onOutput_)
        onOutput_(chunk);
}

void PTYSession::ingest(const QByteArray& bytes) {
    // A stopped session's last reads (a queued mirror block, the pipe log's
    // tail) go nowhere: its numbers are another session's from here on.
    if (stopped_)
        return;
    if (bytes.size() <= screen_limits::kMostChunkBytes) {
        emitChunk(makeChunk(bytes));
        return;
    }
    for (qsizetype at = 0; at < bytes.size(); at += screen_limits::kMostChunkBytes)
        emitChunk(makeChunk(bytes.mid(at, screen_limits::kMostChunkBytes)));
}

void PTYSession::emitLines(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + '\n';
    if (!out.isEmpty())
        ingest(out);
}

QCoro::Task<bool> PTYSession::send(QByteArray bytes) {
    if (!source_)
        co_return false;
    // The source takes copies of what it needs before it waits.
    co_return co_await source_->send(std::move(bytes));
}

QCoro::Task<bool> PTYSession::resize(int cols, int rows) {
    // A size past any display is the largest screen's, for the terminal too.
    if (cols >= 1 && rows >= 1) {
        cols = screen_limits::clampCols(cols);
        rows = screen_limits::clampRows(rows);
    }
    screen_.resize(cols, rows);
    if (!source_)
        co_return true;
    co_return co_await source_->resize(cols, rows);
}

void PTYSession::syncScreenSize() {
    hostDriver_.matchScreenSize(*this);
}

std::optional<WindowSize> PTYSession::windowSize(const QString& tty) {
    const QString path =
        tty.startsWith(QLatin1String("/dev/")) ? tty : QStringLiteral("/dev/") + tty;
    return Pty::windowSize(path);
}

qint64 PTYSession::monotonicMs() {
    return std::chrono::duration_cast<Duration>(Clock::current().monotonicNow().time_since_epoch())
        .count();
}

QString PTYSession::cwdFromStableKey(const QString& stableKey) {
    const QStringList parts = stableKey.split(QLatin1Char(':'));
    if (parts.size() < 4)
        return {};
    return parts.mid(3).join(QLatin1Char(':'));
}

} // namespace vantle
