// The polled output sources of a PTY session: terminals that can only be read
// as a whole, read again every 0.2 s.
#include "terminals/pty_session.h"

#include "platform/clock.h"

namespace vantle {

namespace {
constexpr Duration kPollInterval{200};

QString notice(const QString& appName) {
    if (appName == QLatin1String("Terminal") || appName == QLatin1String("iTerm2"))
        return QStringLiteral("Fetching output from ") + appName + QChar(0x2026);
    return QStringLiteral("Live output requires tmux. Run: tmux new-session -A -s main");
}
} // namespace

QCoro::Task<QString> PTYSession::readTerminalApp(QString appName, QString tty) {
    const TerminalAppBridge bridge = terminalBridge_;
    if (appName == QLatin1String("Terminal"))
        co_return co_await bridge.readTerminalHistory(tty);
    if (appName == QLatin1String("iTerm2"))
        co_return co_await bridge.readITermContents(tty);
    co_return QString();
}

void PTYSession::emitLines(const QStringList& lines) {
    for (const QString& line : lines)
        ingest(line.toUtf8() + '\n');
}

QCoro::Task<void> PTYSession::startTerminalAppPolling(QString appName, QString tty) {
    const auto self = weak_from_this().lock(); // alive while the first read runs
    const QString text = co_await readTerminalApp(appName, tty);
    if (stopped_)
        co_return;
    const QStringList lines = PolledText::cleanLines(text);
    if (text.isEmpty()) {
        ingest(notice(appName).toUtf8() + '\n');
        co_return;
    }
    for (const QString& line : lines)
        appendBackfill(line.toUtf8() + '\n');
    terminalText_.reset(lines);
}

QCoro::Task<void> PTYSession::pollTerminalApp(std::weak_ptr<PTYSession> weak, QString appName,
                                              QString tty, CancelToken token) {
    while (!token.isCancelled()) {
        co_await Clock::current().sleep(kPollInterval, token);
        QString text;
        {
            auto self = weak.lock();
            if (!self)
                co_return;
            auto reading = self->readTerminalApp(appName, tty);
            self.reset(); // a removed session is not kept for the read
            text = co_await reading;
        }
        auto self = weak.lock();
        if (!self || self->stopped_)
            co_return;
        if (text.isEmpty() || text.startsWith(QLatin1String("ERROR")))
            continue;
        self->emitLines(self->terminalText_.next(PolledText::cleanLines(text)));
    }
}

} // namespace vantle
