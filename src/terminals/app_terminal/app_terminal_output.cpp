// A terminal application's tab: read whole, again every 0.2 s.
#include "terminals/app_terminal/app_terminal_output.h"

#include "discovery/terminal_emulators.h"
#include "terminals/pty_session.h"

namespace vantle {

namespace {

using TerminalEmulators::TerminalApp;

// The application whose tabs are read by script; none for any other.
std::optional<TerminalApp> scriptedApp(const QString& appName) {
    const TerminalEmulators::TerminalAppRow* row = TerminalEmulators::terminalAppNamed(appName);
    return row && row->scripted ? std::optional(row->app) : std::nullopt;
}

QString notice(const QString& appName) {
    if (scriptedApp(appName))
        return QStringLiteral("Fetching output from ") + appName + QChar(0x2026);
    return QStringLiteral("Live output requires tmux. Run: tmux new-session -A -s main");
}

} // namespace

AppTerminalOutput::AppTerminalOutput(PTYSession& pty, QString appName, QString tty)
    : PolledOutput(pty), appName_(std::move(appName)), tty_(std::move(tty)) {}

QCoro::Task<QString> AppTerminalOutput::read() {
    const TerminalAppBridge bridge = bridge_;
    const QString appName = appName_;
    const QString tty = tty_;
    const std::optional<TerminalApp> app = scriptedApp(appName);
    if (!app)
        co_return QString();
    switch (*app) {
    case TerminalApp::terminal: co_return co_await bridge.readTerminalHistory(tty);
    case TerminalApp::iTerm: co_return co_await bridge.readITermContents(tty);
    case TerminalApp::cmux: break;
    }
    co_return QString();
}

QCoro::Task<void> AppTerminalOutput::backfill() {
    const QString text = co_await read();
    if (pty_.stopped())
        co_return;
    if (text.isEmpty()) {
        pty_.ingest(notice(appName_).toUtf8() + '\n');
        co_return;
    }
    keepBackfill(text);
}

QCoro::Task<bool> AppTerminalOutput::send(QByteArray bytes) {
    if (tty_.isEmpty())
        co_return false;
    QByteArray typed = bytes;
    if (bytes != QByteArray("\x03", 1) && bytes != QByteArray("\x04", 1)) {
        const QString text = QString::fromUtf8(bytes);
        if (text.isEmpty() || text.toUtf8() != bytes)
            co_return false; // empty or not UTF-8: not typed
        typed = QString(text).replace(QLatin1Char('\n'), QLatin1Char('\r')).toUtf8();
    }
    co_return bridge_.typeIntoTTY(tty_, typed);
}

} // namespace vantle
