// The streamed output sources of a PTY session: the session's own
// pseudo-terminal, and a tmux pane's history and piped live output.
#include "terminals/pty_session.h"

#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"
#include "terminals/pipe_log.h"
#include "terminals/ptw_mirror_reader.h"
#include "terminals/terminals_log.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStringDecoder>

namespace vantle {

namespace {
constexpr int kPtyReadBlock = 4096;
constexpr Duration kTailInterval{150};
} // namespace

std::optional<PTYSession::PTYError> PTYSession::openPTY() {
    Pty::Pair pair = Pty::open();
    using E = Pty::Pair::Error;
    switch (pair.error) {
    case E::none: break;
    case E::openFailed: return PTYError{PTYError::Kind::openFailed, pair.errorNumber};
    case E::setupFailed: return PTYError{PTYError::Kind::setupFailed, pair.errorNumber};
    case E::slaveFailed: return PTYError{PTYError::Kind::slaveFailed, pair.errorNumber};
    case E::noSlave: return PTYError{PTYError::Kind::noSlave, 0};
    }
    masterFD_ = pair.masterFD;
    slaveFD_ = pair.slaveFD;
    slavePath_ = pair.slavePath;
    ptyReadTask_ = std::make_unique<QSocketNotifier>(masterFD_, QSocketNotifier::Read);
    connect(ptyReadTask_.get(), &QSocketNotifier::activated, this, [this] { readMaster(); });
    return std::nullopt;
}

// One read per wake-up: the event loop serves other work between chunks.
void PTYSession::readMaster() {
    if (masterFD_ < 0 || !ptyReadTask_)
        return;
    char buffer[kPtyReadBlock];
    const qint64 n = FileDescriptor::read(masterFD_, buffer, sizeof buffer);
    if (n == FileDescriptor::kWouldBlock)
        return;
    if (n <= 0) {
        qCDebug(lcTerminals) << "pty read ended:" << (n == 0 ? "closed" : "failed");
        ptyReadTask_->setEnabled(false);
        ptyReadTask_.reset();
        return;
    }
    ingest(QByteArray(buffer, static_cast<qsizetype>(n)));
}

QCoro::Task<void> PTYSession::captureBacklog(QString target) {
    const Tmux tmux = tools_.tmux;
    QStringList args{"capture-pane", "-t", target, "-p", "-e", "-S", "-32768"};
    const CommandResult result = co_await tmux.run(std::move(args));
    if (!result.ok || result.output.isEmpty() || stopped_)
        co_return;
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (const auto clean = stripANSI(line))
            appendBackfill(clean->toUtf8() + '\n');
    }
}

void PTYSession::startPipePane(QString target) {
    const std::optional<PipeLog> log = PipeLog::create(sessionID_);
    if (!log) {
        // No private log: no live output rather than an unsafe one.
        qCDebug(lcTerminals) << "no private pipe log; the pane's live output is off";
        return;
    }
    pipeTempPath_ = log->path();
    [](Tmux tmux, QString pane, QString command) -> QCoro::Task<void> {
        QStringList args{"pipe-pane", "-t", pane, "-o", "--", command};
        co_await tmux.run(std::move(args));
    }(tools_.tmux, target, log->pipeCommand());
    CancelToken token;
    liveTask_ = token;
    tailPipeLog(weak_from_this(), log->path(), token);
}

QCoro::Task<void> PTYSession::tailPipeLog(std::weak_ptr<PTYSession> weak, QString path,
                                          CancelToken token) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        co_return;
    file.seek(file.size());
    // Stateful: a character split across two reads is finished by the next.
    QStringDecoder decoder(QStringDecoder::Utf8);
    for (;;) {
        const bool waitedFully = co_await Clock::current().sleep(kTailInterval, token);
        auto self = weak.lock();
        if (!self)
            break;
        const QByteArray bytes = file.readAll();
        if (!bytes.isEmpty()) {
            const QString text = decoder.decode(bytes);
            const QStringList pieces = text.split(QLatin1Char('\n'));
            for (const QString& piece : pieces) {
                if (const auto clean = stripANSI(piece))
                    self->ingest(clean->toUtf8() + '\n');
            }
        }
        if (!waitedFully || token.isCancelled())
            break;
    }
}

} // namespace vantle
